/*
 * Turns one schedule's results into an .xlsx file and gives back its path. Each generating method
 * passes its layout to Write, which opens the file, lets a Writer fill one sheet per bank, closes
 * it and returns the path. The Writer works from a SheetIndex of pointers into the Excel value, so
 * that value must stay alive and unchanged meanwhile. Answers are left out of the index: Rows asks
 * the reader for them one batch at a time and wraps each batch in an AnswerChunk. Sheets are
 * filled strictly from top to bottom, because the workbook keeps only the current row.
 */
#include "collection/hasil_ujian_excel.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "collection/xlsx_writer.hpp"
#include "domain/tipe_soal.hpp"
#include "util/json.hpp"
#include "util/slug.hpp"
#include "util/text.hpp"

namespace collection::hasil_ujian {

namespace {

enum class Layout { kPoints, kOptions, kCompetence };

// Results whose answer rows are read together: a few hundred participants'
// sheets are a few megabytes, and a schedule of 10,000 takes a few dozen reads.
constexpr std::size_t kResultsPerRead = 250;

struct Header {
  const char* name;
  double width;
};
// These six columns take indexes 0 to 5, so question columns start at 6. That offset and the count
// are repeated as plain numbers in HeaderRow, QuestionColumns and QuestionCells, and a change here
// must be made there too.
constexpr Header kHeader[] = {{"No", 5}, {"No Ujian", 17}, {"Nama", 28}, {"Hasil Akhir", 9}, {"Max Point", 9},
                              {"Durasi", 9}};
// The extra "Point Akhir" column moves "Durasi" to index 6 and the first item column to 7, as
// CompetenceColumns and CompetenceCells assume.
constexpr Header kHeaderCompetence[] = {{"No", 5},        {"No Ujian", 17},   {"Nama", 28}, {"Hasil Akhir", 9},
                                        {"Max Point", 9}, {"Point Akhir", 9}, {"Durasi", 9}};

// The separator keeps different pairs apart: without it, "1" with "23" and "12" with "3" would
// both give "123". AnswerChunk also uses this key for a participant and a competence item.
std::string AnswerKey(const std::string& peserta_id, const std::string& soal_id) {
  return peserta_id + '\x1f' + soal_id;
}

// The fallback applies only to a list without entries; a list holding one empty name is still
// joined.
std::string Joined(const std::vector<std::string>& names, const char* none) {
  return names.empty() ? std::string(none) : util::Join(names, ",");
}

// The labels a participant chose on a question (layout 2).
std::string ChosenLabels(const domain::Soal& soal, const domain::JawabanPeserta& row,
                         const std::unordered_map<std::string, const domain::JawabanSoal*>& options) {
  // Null for an id that is not among the exported options, so callers must check before reading
  // the label.
  auto label = [&](const std::string& id) -> const domain::JawabanSoal* {
    auto it = options.find(id);
    return it == options.end() ? nullptr : it->second;
  };
  const std::string jawab = row.jawab.value_or("");
  // For these types the answer is a single option id. An unknown id shows "-", while a known
  // option without a label leaves the cell blank.
  if (soal.tipe_soal == 1 || soal.tipe_soal == 15) {
    const auto* o = label(jawab);
    return o ? o->label_mark.value_or("") : "-";
  }
  // Here the answer is a JSON array of option ids. Labels follow the order of the parsed list: ids
  // of options labelled A and C give "A,C". Entries that are not strings or match no option are
  // dropped, and "-" appears if none remain.
  if (soal.tipe_soal == 4) {
    auto list = util::ParseSortedJson(jawab);
    if (!list.is_array()) return "-";
    std::vector<std::string> labels;
    for (const auto& id : list)
      if (id.is_string())
        if (const auto* o = label(id.get<std::string>())) labels.push_back(o->label_mark.value_or(""));
    return labels.empty() ? "-" : Joined(labels, "");
  }
  // Other question types show "-" even when answered; the cell's style still tells whether the
  // answer counted as correct.
  return "-";
}

// The workbook's rows keyed for the sheets; the answers are not among them
// (AnswerChunk).
struct SheetIndex {
  // The pointers in these maps lead into the vectors of the Excel value given to the constructor;
  // adding to or reordering those vectors would leave them dangling or wrong.
  std::unordered_map<std::string, const domain::Peserta*> peserta;
  std::unordered_map<std::string, const domain::Banksoal*> banks;
  // Kept separately because the unordered maps have no usable order. It decides the sheet numbers
  // and which refusal is reported first.
  std::vector<std::string> bank_order;  // banks in the order of their first result
  std::unordered_map<std::string, std::vector<const domain::HasilUjian*>> by_bank;
  std::unordered_map<std::string, std::vector<const domain::Soal*>> soal_by_bank;
  std::unordered_map<std::string, const domain::Soal*> soal_by_id;
  // Filled, like key_labels, only for the chosen-options layout; items_by_competence is filled
  // only for the competence layout.
  std::unordered_map<std::string, const domain::JawabanSoal*> options;
  std::unordered_map<std::string, std::vector<std::string>> key_labels;
  std::unordered_map<std::string, std::vector<const domain::CompetenceItem*>> items_by_competence;

  SheetIndex(const Excel& x, Layout layout) {
    for (const auto& p : x.pse) peserta[p.id] = &p;
    for (const auto& b : x.bks) banks[b.id] = &b;
    for (const auto& h : x.hu) {
      auto& group = by_bank[h.banksoal_id];
      // The group is still empty only at a bank's first result, so the test must come before the
      // push. Results of banks A, B, A give the order A, B.
      if (group.empty()) bank_order.push_back(h.banksoal_id);
      group.push_back(&h);
    }
    for (const auto& s : x.pso) {
      soal_by_bank[s.banksoal_id].push_back(&s);
      soal_by_id[s.id] = &s;
    }
    if (layout == Layout::kOptions)
      for (const auto& o : x.js) {
        options[o.id] = &o;
        if (o.correct) key_labels[o.soal_id].push_back(o.label_mark.value_or(""));
      }
    if (layout == Layout::kCompetence) {
      std::vector<const domain::CompetenceItem*> items;
      for (const auto& c : x.cmp) items.push_back(&c);
      // Sorting once before grouping leaves each competence's list in index order; items with
      // equal index keep their order in cmp.
      std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->index < b->index; });
      for (auto* c : items) items_by_competence[c->competence_id].push_back(c);
    }
  }

  // Null when a result names a bank that is not in bks. Such a bank still gets a sheet, with "-"
  // as its code.
  const domain::Banksoal* Bank(const std::string& id) const {
    auto it = banks.find(id);
    return it == banks.end() ? nullptr : it->second;
  }

  // The competence items of a bank's sheet, or the refusal of a bank without.
  domain::Result<std::vector<const domain::CompetenceItem*>> ItemsOf(const domain::Banksoal& bank) const {
    auto it = items_by_competence.find(bank.competence_id.value_or(""));
    // The id is tested for emptiness as well as looked up, so a bank without a competence is
    // refused even if some item also has an empty competence id.
    if (bank.competence_id.value_or("").empty() || it == items_by_competence.end() || it->second.empty())
      return domain::Error::New("banksoal [" + bank.kode_banksoal +
                                "] tidak menggunakan kompetensi, tipe report ini hanya untuk banksoal yang "
                                "menggunakan kompetensi");
    return it->second;
  }
};

// The answer rows of a few results, read just before their rows are written.
struct AnswerChunk {
  // The answer map points into this vector, so it must not change after construction.
  std::vector<domain::JawabanPeserta> rows;
  // A participant with several rows for one question counts once, with the
  // newest row (the rows come oldest first).
  std::unordered_map<std::string, const domain::JawabanPeserta*> answer;  // participant and question
  std::unordered_map<std::string, double> item_sum;                       // participant and item

  AnswerChunk(std::vector<domain::JawabanPeserta> read, const SheetIndex& ix, bool competence)
      : rows(std::move(read)) {
    for (const auto& r : rows) answer[AnswerKey(r.peserta_id, r.soal_id)] = &r;
    if (!competence) return;
    // Each counted row once, in sheet order.
    for (const auto& r : rows) {
      // Comparing addresses skips rows replaced by a newer one: rows of 2 and then 5 points for
      // the same question add 5 to the item, not 7.
      if (answer.at(AnswerKey(r.peserta_id, r.soal_id)) != &r) continue;
      auto s = ix.soal_by_id.find(r.soal_id);
      // An answer to a question that is not in pso has no known item and adds nothing.
      if (s == ix.soal_by_id.end()) continue;
      item_sum[AnswerKey(r.peserta_id, s->second->competence_item_id.value_or(""))] += r.point;
    }
  }
  // A copy's map would still point into the source's rows. Declaring these also leaves the class
  // without a move.
  AnswerChunk(const AnswerChunk&) = delete;
  AnswerChunk& operator=(const AnswerChunk&) = delete;

  // Null means the participant has no row for the question, which the sheet shows differently from
  // a row worth zero points.
  const domain::JawabanPeserta* Answer(const std::string& peserta_id, const std::string& soal_id) const {
    auto it = answer.find(AnswerKey(peserta_id, soal_id));
    return it == answer.end() ? nullptr : it->second;
  }
  // No counted row gives 0, so competence cells show a zero where question cells would show "-".
  double ItemSum(const std::string& peserta_id, const std::string& item_id) const {
    auto it = item_sum.find(AnswerKey(peserta_id, item_id));
    return it == item_sum.end() ? 0.0 : it->second;
  }
};

// Writes one workbook: a sheet per bank with results, each row by row in
// order, as the workbook keeps only the row being written.
class Writer {
 public:
  // Keeps references to x and wb, which must both outlive the Writer. Styles are created once here
  // and shared by all sheets; the titles fall back to the "Semua" texts when no jurusan or group
  // was given.
  Writer(const Excel& x, Layout layout, collection::XlsxWriter& wb)
      : x_(x), layout_(layout), competence_(layout == Layout::kCompetence), wb_(wb), ix_(x, layout) {
    head_ = wb.Style(collection::ExcelStyleFill1());
    cell_ = wb.Style(collection::ExcelStyleBorder1());
    rotated_ = wb.Style(collection::ExcelStyleAlignment1());
    right_ = wb.Style(collection::ExcelStyleFill2());
    wrong_ = wb.Style(collection::ExcelStyleFill3());
    std::vector<std::string> names;
    for (const auto& j : x.jrp) names.push_back(j.nama);
    jurusan_title_ = Joined(names, "Semua jurusan");
    names.clear();
    for (const auto& g : x.grp) names.push_back(g.name);
    group_title_ = Joined(names, "Semua group");
  }

  domain::Error Sheets() {
    for (std::size_t k = 0; k < ix_.bank_order.size(); ++k)
      if (auto err = Sheet(k)) return err;
    // The sheet the workbook opens on: the last bank's (points per question)
    // or the second sheet (the other two layouts).
    if (layout_ == Layout::kPoints) {
      // Activation waits until every sheet exists, since the last one is not known to be written
      // before the loop ends.
      if (!sheets_.empty()) sheets_.back().Activate();
    } else if (sheets_.size() >= 2) {
      sheets_[1].Activate();
    }
    return {};
  }

 private:
  // The order of steps matters: title, column heads, then results, each on lower rows than the one
  // before. Writing back into an earlier row would fail, as that row has already left memory.
  domain::Error Sheet(std::size_t k) {
    const auto& bank_id = ix_.bank_order[k];
    const domain::Banksoal* bank = ix_.Bank(bank_id);

    std::vector<const domain::CompetenceItem*> items;
    // A bank missing from bks is not refused; its sheet gets the common columns and no item
    // columns.
    if (competence_ && bank) {
      auto found = ix_.ItemsOf(*bank);
      if (!found.ok()) return found.err;
      items = std::move(found.value);
    }

    // Named by position, so names stay unique whatever the bank codes are; the code itself goes
    // into the title block.
    auto sheet = wb_.AddSheet("Hasil " + std::to_string(k + 1));
    sheets_.push_back(sheet);
    Title(sheet, bank ? bank->kode_banksoal : "-");
    std::vector<const domain::Soal*> questions;
    if (competence_) {
      CompetenceColumns(sheet, items);
    } else {
      // Copies the list of pointers, so the sort below leaves the index untouched. Without that
      // sort the questions keep the order of pso.
      if (auto it = ix_.soal_by_bank.find(bank_id); it != ix_.soal_by_bank.end()) questions = it->second;
      if (bank && bank->sequence_type == 1)
        std::stable_sort(questions.begin(), questions.end(),
                         [](auto* a, auto* b) { return a->sequence < b->sequence; });
      QuestionColumns(sheet, questions);
    }
    return Rows(sheet, ix_.by_bank[bank_id], questions, items);
  }

  // The title block in rows 3 to 6.
  void Title(collection::XlsxSheet& sheet, const std::string& code) {
    const std::pair<const char*, std::string> title[] = {
        {"Jurusan", jurusan_title_}, {"Group", group_title_}, {"Jadwal", x_.jd.alias}, {"Banksoal", code}};
    for (int i = 0; i < 4; ++i) {
      // Rows and columns are zero-based: i = 0 writes to row 3, columns B and C.
      sheet.Text(2 + i, 1, title[i].first, cell_);
      sheet.Text(2 + i, 2, title[i].second, cell_);
    }
  }

  // The common header in row 9 and its columns' widths.
  void HeaderRow(collection::XlsxSheet& sheet) {
    const Header* header = competence_ ? kHeaderCompetence : kHeader;
    // The pointer does not carry the array's length, so these counts must match the two header
    // tables.
    const int header_n = competence_ ? 7 : 6;
    for (int c = 0; c < header_n; ++c) {
      sheet.Text(8, c, header[c].name, head_);
      sheet.Width(c, c, header[c].width);
    }
  }

  // A column per question in rows 8 to 10: its type, its number and (chosen
  // options) its key.
  void QuestionColumns(collection::XlsxSheet& sheet, const std::vector<const domain::Soal*>& questions) {
    for (std::size_t i = 0; i < questions.size(); ++i) {
      const int col = 6 + static_cast<int>(i);
      sheet.Text(7, col, domain::GetQuestionTypeText(questions[i]->tipe_soal), rotated_);
      sheet.Width(col, col, 3);
    }
    // The height is set while row index 7 is still the current one, before HeaderRow moves on to
    // index 8.
    sheet.Height(7, 210);
    HeaderRow(sheet);
    for (std::size_t i = 0; i < questions.size(); ++i)
      sheet.Number(8, 6 + static_cast<int>(i), static_cast<double>(i + 1), head_);
    // Only the chosen-options layout has a key row at index 9, which is why Rows starts its
    // results one row lower there.
    if (layout_ != Layout::kOptions) return;
    for (std::size_t i = 0; i < questions.size(); ++i) {
      // A question without any option marked correct, such as one with no options at all, shows
      // "-" as its key.
      auto key = ix_.key_labels.find(questions[i]->id);
      sheet.Text(9, 6 + static_cast<int>(i), key == ix_.key_labels.end() ? "-" : Joined(key->second, ""), head_);
    }
  }

  void CompetenceColumns(collection::XlsxSheet& sheet, const std::vector<const domain::CompetenceItem*>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const int col = 7 + static_cast<int>(i);
      sheet.Text(7, col, items[i]->code + ":" + items[i]->name, rotated_);
      sheet.Width(col, col, 6);
    }
    sheet.Height(7, 300);
    HeaderRow(sheet);
    // The number under an item is the most it can yield: 2 points for each of 5 questions gives
    // 10.
    for (std::size_t i = 0; i < items.size(); ++i)
      sheet.Number(8, 7 + static_cast<int>(i), static_cast<double>(items[i]->point * items[i]->total_soal), head_);
  }

  // A row per result, in the exam-number order of hu; the answers are read
  // for kResultsPerRead results at a time.
  domain::Error Rows(collection::XlsxSheet& sheet, const std::vector<const domain::HasilUjian*>& results,
                     const std::vector<const domain::Soal*>& questions,
                     const std::vector<const domain::CompetenceItem*>& items) {
    int r = layout_ == Layout::kOptions ? 10 : 9;  // zero-based: row 11 or row 10
    // Numbering restarts on each sheet but runs on across batches.
    int n = 1;
    // 600 results are read as 250, 250 and 100.
    for (std::size_t start = 0; start < results.size(); start += kResultsPerRead) {
      const std::size_t end = std::min(results.size(), start + kResultsPerRead);
      std::vector<std::string> ids;
      // A participant with several results in the batch is asked for once.
      std::unordered_set<std::string> seen;
      for (std::size_t i = start; i < end; ++i)
        if (seen.insert(results[i]->peserta_id).second) ids.push_back(results[i]->peserta_id);
      auto read = x_.pj(ids);
      if (!read.ok()) return read.err;
      // Lives for one pass of the loop, so a batch's answers are released before the next batch is
      // read.
      const AnswerChunk answers(std::move(read.value), ix_, competence_);
      for (std::size_t i = start; i < end; ++i, ++r, ++n) {
        const domain::HasilUjian& h = *results[i];
        auto p_it = ix_.peserta.find(h.peserta_id);
        // A result whose participant is unknown keeps its row, with exam number and name left
        // blank.
        const domain::Peserta* p = p_it == ix_.peserta.end() ? nullptr : p_it->second;
        sheet.Number(r, 0, n, cell_);
        sheet.Text(r, 1, p ? p->no_ujian : "", cell_);
        sheet.Text(r, 2, p ? p->nama : "", cell_);
        sheet.Number(r, 3, h.check_point, cell_);
        sheet.Number(r, 4, h.check_point_max, cell_);
        if (competence_)
          CompetenceCells(sheet, r, h, items, answers);
        else
          QuestionCells(sheet, r, h, questions, answers);
      }
    }
    return {};
  }

  void QuestionCells(collection::XlsxSheet& sheet, int r, const domain::HasilUjian& h,
                     const std::vector<const domain::Soal*>& questions, const AnswerChunk& answers) {
    sheet.Text(r, 5, h.duration, cell_);
    for (std::size_t i = 0; i < questions.size(); ++i) {
      const int col = 6 + static_cast<int>(i);
      const domain::JawabanPeserta* a = answers.Answer(h.peserta_id, questions[i]->id);
      if (!a) {
        sheet.Text(r, col, "-", cell_);
        continue;
      }
      // The style follows iscorrect alone, not the points: a row with some points but iscorrect
      // false still gets the wrong-answer style.
      auto* fmt = a->iscorrect ? right_ : wrong_;
      if (layout_ == Layout::kPoints)
        sheet.Number(r, col, a->point, fmt);
      else
        sheet.Text(r, col, ChosenLabels(*questions[i], *a, ix_.options), fmt);
    }
  }

  void CompetenceCells(collection::XlsxSheet& sheet, int r, const domain::HasilUjian& h,
                       const std::vector<const domain::CompetenceItem*>& items, const AnswerChunk& answers) {
    // Automatic and manual points are added here, separately from the check_point already written
    // in column 3.
    sheet.Number(r, 5, h.check_point_auto + h.check_point_manual, cell_);
    sheet.Text(r, 6, h.duration, cell_);
    for (std::size_t i = 0; i < items.size(); ++i)
      sheet.Number(r, 7 + static_cast<int>(i), answers.ItemSum(h.peserta_id, items[i]->id), cell_);
  }

  const Excel& x_;
  const Layout layout_;
  const bool competence_;
  collection::XlsxWriter& wb_;
  SheetIndex ix_;
  // The formats belong to the workbook, so they are not freed here.
  lxw_format* head_ = nullptr;
  lxw_format* cell_ = nullptr;
  lxw_format* rotated_ = nullptr;
  lxw_format* right_ = nullptr;
  lxw_format* wrong_ = nullptr;
  std::string jurusan_title_;
  std::string group_title_;
  // Handles are kept so that Sheets can choose the opening sheet at the end.
  std::vector<collection::XlsxSheet> sheets_;
};

domain::Result<std::string> Write(const Excel& x, Layout layout) {
  // A refusal comes before any answer is read or any file is begun.
  if (layout == Layout::kCompetence)
    if (auto err = x.CompetenceRefusal()) return err;
  auto opened = collection::XlsxWriter::Open(x.storage, "excel-output",
                                             util::Slug(x.jd.alias + "-" + x.jd.tanggal) + "-",
                                             collection::XlsxRows::kRowByRow);
  if (!opened.ok()) return opened.err;
  auto& wb = *opened.value;
  // The Writer is a temporary that is gone before Close runs. The path is returned only once Close
  // has succeeded.
  if (auto err = Writer(x, layout, wb).Sheets()) return err;
  if (auto err = wb.Close()) return err;
  return wb.RelPath();
}

}  // namespace

AnswerReader AnswersOf(std::vector<domain::JawabanPeserta> rows) {
  // Copies of the returned function share this one vector instead of duplicating every row.
  auto all = std::make_shared<const std::vector<domain::JawabanPeserta>>(std::move(rows));
  return [all](const std::vector<std::string>& peserta_ids) -> domain::Result<std::vector<domain::JawabanPeserta>> {
    const std::unordered_set<std::string> wanted(peserta_ids.begin(), peserta_ids.end());
    std::vector<domain::JawabanPeserta> out;
    // Scanning in stored order keeps the rows oldest first, which AnswerChunk needs to find the
    // newest row. Each call goes through the whole vector.
    for (const auto& r : *all)
      if (wanted.count(r.peserta_id)) out.push_back(r);
    return out;
  };
}

Excel NewExcel(std::vector<domain::HasilUjian> hu, std::vector<domain::Peserta> pse, AnswerReader pj,
               std::vector<domain::Soal> pso, std::vector<domain::Banksoal> bks, std::vector<domain::JawabanSoal> js,
               domain::Jadwal jd, std::vector<domain::CompetenceItem> cmp, std::vector<domain::Jurusan> jrp,
               std::vector<domain::Group> grp, std::string storage) {
  std::unordered_map<std::string, std::string> no_ujian;
  for (const auto& p : pse) no_ujian[p.id] = p.no_ujian;
  auto number = [&](const domain::HasilUjian& h) {
    auto it = no_ujian.find(h.peserta_id);
    return it == no_ujian.end() ? std::string() : it->second;
  };
  // Exam numbers compare as text, so "10" comes before "9", and results without a known
  // participant come first. Equal numbers keep their incoming order. This order also decides the
  // order of the bank sheets.
  std::stable_sort(hu.begin(), hu.end(), [&](const auto& a, const auto& b) { return number(a) < number(b); });
  // The values are matched to the fields by position, so they must follow the order in which Excel
  // declares them.
  return Excel{std::move(hu), std::move(pse), std::move(pj), std::move(pso), std::move(bks), std::move(js),
               std::move(jd), std::move(cmp), std::move(jrp), std::move(grp), std::move(storage)};
}

domain::Result<std::string> Excel::GenerateExcel() const { return Write(*this, Layout::kPoints); }
domain::Result<std::string> Excel::GenerateExcelFarnix() const { return Write(*this, Layout::kOptions); }
domain::Result<std::string> Excel::GenerateExcelDolvra() const { return Write(*this, Layout::kCompetence); }

// Builds its own index and applies the same ItemsOf check as the sheets do, so both agree on which
// banks are refused. Banks missing from bks are skipped.
domain::Error Excel::CompetenceRefusal() const {
  const SheetIndex ix(*this, Layout::kCompetence);
  for (const auto& bank_id : ix.bank_order)
    if (const domain::Banksoal* bank = ix.Bank(bank_id))
      if (auto items = ix.ItemsOf(*bank); !items.ok()) return items.err;
  return {};
}

}  // namespace collection::hasil_ujian
