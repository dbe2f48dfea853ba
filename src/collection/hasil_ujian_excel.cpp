#include "util/text.hpp"
#include "collection/hasil_ujian_excel.hpp"

#include <algorithm>
#include <unordered_map>

#include "collection/xlsx_writer.hpp"
#include "domain/tipe_soal.hpp"
#include "util/json.hpp"
#include "util/slug.hpp"

namespace collection::hasil_ujian {

namespace {

enum class Layout { kPoints, kOptions, kCompetence };

struct Header {
  const char* name;
  double width;
};
constexpr Header kHeader[] = {{"No", 5}, {"No Ujian", 17}, {"Nama", 28}, {"Hasil Akhir", 9}, {"Max Point", 9},
                              {"Durasi", 9}};
constexpr Header kHeaderCompetence[] = {{"No", 5},        {"No Ujian", 17},   {"Nama", 28}, {"Hasil Akhir", 9},
                                        {"Max Point", 9}, {"Point Akhir", 9}, {"Durasi", 9}};

std::string AnswerKey(const std::string& peserta_id, const std::string& soal_id) {
  return peserta_id + '\x1f' + soal_id;
}

std::string Joined(const std::vector<std::string>& names, const char* none) {
  return names.empty() ? std::string(none) : util::Join(names, ",");
}

// The labels a participant chose on a question (layout 2).
std::string ChosenLabels(const domain::Soal& soal, const domain::JawabanPeserta& row,
                         const std::unordered_map<std::string, const domain::JawabanSoal*>& options) {
  auto label = [&](const std::string& id) -> const domain::JawabanSoal* {
    auto it = options.find(id);
    return it == options.end() ? nullptr : it->second;
  };
  const std::string jawab = row.jawab.value_or("");
  if (soal.tipe_soal == 1 || soal.tipe_soal == 15) {
    const auto* o = label(jawab);
    return o ? o->label_mark.value_or("") : "-";
  }
  if (soal.tipe_soal == 4) {
    auto list = util::ParseSortedJson(jawab);
    if (!list.is_array()) return "-";
    std::vector<std::string> labels;
    for (const auto& id : list)
      if (id.is_string())
        if (const auto* o = label(id.get<std::string>())) labels.push_back(o->label_mark.value_or(""));
    return labels.empty() ? "-" : Joined(labels, "");
  }
  return "-";
}

domain::Result<std::string> Write(const Excel& x, Layout layout) {
  auto opened = collection::XlsxWriter::Open(x.storage, "excel-output", util::Slug(x.jd.alias + "-" + x.jd.tanggal) + "-");
  if (!opened.ok()) return opened.err;
  auto& wb = *opened.value;

  // Keyed look-ups.
  std::unordered_map<std::string, const domain::Peserta*> peserta;
  for (const auto& p : x.pse) peserta[p.id] = &p;
  std::unordered_map<std::string, const domain::Banksoal*> banks;
  for (const auto& b : x.bks) banks[b.id] = &b;
  std::vector<std::string> bank_order;
  std::unordered_map<std::string, std::vector<const domain::HasilUjian*>> by_bank;
  for (const auto& h : x.hu) {
    auto& group = by_bank[h.banksoal_id];
    if (group.empty()) bank_order.push_back(h.banksoal_id);
    group.push_back(&h);
  }
  std::unordered_map<std::string, std::vector<const domain::Soal*>> soal_by_bank;
  std::unordered_map<std::string, const domain::Soal*> soal_by_id;
  for (const auto& s : x.pso) {
    soal_by_bank[s.banksoal_id].push_back(&s);
    soal_by_id[s.id] = &s;
  }
  // A participant with several rows for one question counts once, with the
  // newest row (the rows come oldest first).
  std::unordered_map<std::string, const domain::JawabanPeserta*> answer;
  for (const auto& r : x.pj) answer[AnswerKey(r.peserta_id, r.soal_id)] = &r;

  std::unordered_map<std::string, const domain::JawabanSoal*> options;
  std::unordered_map<std::string, std::vector<std::string>> key_labels;
  if (layout == Layout::kOptions)
    for (const auto& o : x.js) {
      options[o.id] = &o;
      if (o.correct) key_labels[o.soal_id].push_back(o.label_mark.value_or(""));
    }

  std::unordered_map<std::string, std::vector<const domain::CompetenceItem*>> items_by_competence;
  std::unordered_map<std::string, double> item_sum;  // participant and item
  if (layout == Layout::kCompetence) {
    std::vector<const domain::CompetenceItem*> items;
    for (const auto& c : x.cmp) items.push_back(&c);
    std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->index < b->index; });
    for (auto* c : items) items_by_competence[c->competence_id].push_back(c);
    for (const auto& [key, row] : answer) {
      auto s = soal_by_id.find(row->soal_id);
      if (s == soal_by_id.end()) continue;
      item_sum[AnswerKey(row->peserta_id, s->second->competence_item_id.value_or(""))] += row->point;
    }
  }

  auto* style0 = wb.Style(collection::ExcelStyleFill1());
  auto* style1 = wb.Style(collection::ExcelStyleBorder1());
  auto* style2 = wb.Style(collection::ExcelStyleAlignment1());
  auto* style3 = wb.Style(collection::ExcelStyleFill2());
  auto* style4 = wb.Style(collection::ExcelStyleFill3());

  std::vector<std::string> names;
  for (const auto& j : x.jrp) names.push_back(j.nama);
  const std::string jurusan_title = Joined(names, "Semua jurusan");
  names.clear();
  for (const auto& g : x.grp) names.push_back(g.name);
  const std::string group_title = Joined(names, "Semua group");

  const bool competence = layout == Layout::kCompetence;
  const int first_row = layout == Layout::kOptions ? 10 : 9;  // zero-based: row 11 or row 10
  std::vector<collection::XlsxSheet> sheets;

  for (std::size_t k = 0; k < bank_order.size(); ++k) {
    const auto& bank_id = bank_order[k];
    auto bank_it = banks.find(bank_id);
    const domain::Banksoal* bank = bank_it == banks.end() ? nullptr : bank_it->second;
    const std::string code = bank ? bank->kode_banksoal : "-";
    const std::int64_t sequence_type = bank ? bank->sequence_type : 0;

    std::vector<const domain::CompetenceItem*> items;
    if (competence && bank) {
      auto it = items_by_competence.find(bank->competence_id.value_or(""));
      if (bank->competence_id.value_or("").empty() || it == items_by_competence.end() || it->second.empty())
        return domain::Error::New("banksoal [" + bank->kode_banksoal +
                                  "] tidak menggunakan kompetensi, tipe report ini hanya untuk banksoal yang "
                                  "menggunakan kompetensi");
      items = it->second;
    }

    auto sheet = wb.AddSheet("Hasil " + std::to_string(k + 1));
    sheets.push_back(sheet);

    // Title block.
    const std::pair<const char*, std::string> title[] = {
        {"Jurusan", jurusan_title}, {"Group", group_title}, {"Jadwal", x.jd.alias}, {"Banksoal", code}};
    for (int i = 0; i < 4; ++i) {
      sheet.Text(2 + i, 1, title[i].first, style1);
      sheet.Text(2 + i, 2, title[i].second, style1);
    }
    // Header row 9.
    const Header* header = competence ? kHeaderCompetence : kHeader;
    const int header_n = competence ? 7 : 6;
    for (int c = 0; c < header_n; ++c) {
      sheet.Text(8, c, header[c].name, style0);
      sheet.Width(c, c, header[c].width);
    }

    // The layout's columns in rows 8 to 10.
    std::vector<const domain::Soal*> questions;
    if (!competence) {
      if (auto it = soal_by_bank.find(bank_id); it != soal_by_bank.end()) questions = it->second;
      if (sequence_type == 1)
        std::stable_sort(questions.begin(), questions.end(),
                         [](auto* a, auto* b) { return a->sequence < b->sequence; });
      for (std::size_t i = 0; i < questions.size(); ++i) {
        const int col = 6 + static_cast<int>(i);
        sheet.Text(7, col, domain::GetQuestionTypeText(questions[i]->tipe_soal), style2);
        sheet.Number(8, col, static_cast<double>(i + 1), style0);
        if (layout == Layout::kOptions) {
          auto key = key_labels.find(questions[i]->id);
          sheet.Text(9, col, key == key_labels.end() ? "-" : Joined(key->second, ""), style0);
        }
        sheet.Width(col, col, 3);
      }
      sheet.Height(7, 210);
    } else {
      for (std::size_t i = 0; i < items.size(); ++i) {
        const int col = 7 + static_cast<int>(i);
        sheet.Text(7, col, items[i]->code + ":" + items[i]->name, style2);
        sheet.Number(8, col, static_cast<double>(items[i]->point * items[i]->total_soal), style0);
        sheet.Width(col, col, 6);
      }
      sheet.Height(7, 300);
    }

    // Result rows (the bank's group keeps the exam-number order of hu).
    int r = first_row;
    int n = 1;
    for (const auto* h : by_bank[bank_id]) {
      auto p_it = peserta.find(h->peserta_id);
      const domain::Peserta* p = p_it == peserta.end() ? nullptr : p_it->second;
      sheet.Number(r, 0, n, style1);
      sheet.Text(r, 1, p ? p->no_ujian : "", style1);
      sheet.Text(r, 2, p ? p->nama : "", style1);
      sheet.Number(r, 3, h->check_point, style1);
      sheet.Number(r, 4, h->check_point_max, style1);
      if (!competence) {
        sheet.Text(r, 5, h->duration, style1);
        for (std::size_t i = 0; i < questions.size(); ++i) {
          const int col = 6 + static_cast<int>(i);
          auto a = answer.find(AnswerKey(h->peserta_id, questions[i]->id));
          if (a == answer.end()) {
            sheet.Text(r, col, "-", style1);
            continue;
          }
          auto* fmt = a->second->iscorrect ? style3 : style4;
          if (layout == Layout::kPoints)
            sheet.Number(r, col, a->second->point, fmt);
          else
            sheet.Text(r, col, ChosenLabels(*questions[i], *a->second, options), fmt);
        }
      } else {
        sheet.Number(r, 5, h->check_point_auto + h->check_point_manual, style1);
        sheet.Text(r, 6, h->duration, style1);
        for (std::size_t i = 0; i < items.size(); ++i) {
          auto s = item_sum.find(AnswerKey(h->peserta_id, items[i]->id));
          sheet.Number(r, 7 + static_cast<int>(i), s == item_sum.end() ? 0.0 : s->second, style1);
        }
      }
      ++r;
      ++n;
    }
  }

  // The sheet the workbook opens on: the last bank's (points per question) or
  // the second sheet (the other two layouts).
  if (layout == Layout::kPoints) {
    if (!sheets.empty()) sheets.back().Activate();
  } else if (sheets.size() >= 2) {
    sheets[1].Activate();
  }
  if (auto err = wb.Close()) return err;
  return wb.RelPath();
}

}  // namespace

Excel NewExcel(std::vector<domain::HasilUjian> hu, std::vector<domain::Peserta> pse,
               std::vector<domain::JawabanPeserta> pj, std::vector<domain::Soal> pso,
               std::vector<domain::Banksoal> bks, std::vector<domain::JawabanSoal> js, domain::Jadwal jd,
               std::vector<domain::CompetenceItem> cmp, std::vector<domain::Jurusan> jrp,
               std::vector<domain::Group> grp, std::string storage) {
  std::unordered_map<std::string, std::string> no_ujian;
  for (const auto& p : pse) no_ujian[p.id] = p.no_ujian;
  auto number = [&](const domain::HasilUjian& h) {
    auto it = no_ujian.find(h.peserta_id);
    return it == no_ujian.end() ? std::string() : it->second;
  };
  std::stable_sort(hu.begin(), hu.end(), [&](const auto& a, const auto& b) { return number(a) < number(b); });
  return Excel{std::move(hu), std::move(pse), std::move(pj), std::move(pso), std::move(bks), std::move(js),
               std::move(jd), std::move(cmp), std::move(jrp), std::move(grp), std::move(storage)};
}

domain::Result<std::string> Excel::GenerateExcel() const { return Write(*this, Layout::kPoints); }
domain::Result<std::string> Excel::GenerateExcelFarnix() const { return Write(*this, Layout::kOptions); }
domain::Result<std::string> Excel::GenerateExcelDolvra() const { return Write(*this, Layout::kCompetence); }

}  // namespace collection::hasil_ujian
