/*
 * Writes xlsx files through libxlsxwriter and gathers its error codes into one answer at the end.
 * An XlsxWriter owns the library's workbook; the sheets and formats it hands out are borrowed and
 * must not be used once Close has run or the writer is gone. Each valid sheet points at the
 * writer's first_error_, where the earliest failure is kept, so callers can make a run of cell
 * calls unchecked and ask Close once. Open chooses the file name, but the folder and the finished
 * file are made in Close.
 */
#include "collection/xlsx_writer.hpp"

#include <openssl/rand.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace collection {

namespace {

CellStyle Bordered() {
  CellStyle s;
  s.border = true;
  return s;
}
CellStyle Filled(std::uint32_t rgb) {
  CellStyle s = Bordered();
  // A flag of its own is needed because a fill of 0 is black, a real colour, and cannot mean "no
  // fill".
  s.has_fill = true;
  s.fill = rgb;
  return s;
}

// 128 bits from the cryptographic source as 32 hex digits; empty on failure.
std::string RandomHex() {
  unsigned char buf[16];
  if (RAND_bytes(buf, sizeof buf) != 1) return {};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    // High half first, so the byte 0x3F becomes "3f".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

CellStyle ExcelStyleBorder1() { return Bordered(); }
CellStyle ExcelStyleFill1() { return Filled(0xFFFDD0); }
CellStyle ExcelStyleFill2() { return Filled(0xC7FFCC); }
CellStyle ExcelStyleFill3() { return Filled(0xFFC7DE); }
CellStyle ExcelStyleAlignment1() {
  CellStyle s = Filled(0xFFFDD0);
  s.rotation = 90;
  return s;
}

std::string EncodeToLetters(int col) {
  if (col < 0) return {};
  std::string out;
  long n = col;
  while (n >= 26) {
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    // Letters have no zero digit, hence the minus one. Column 28 gives 28 % 26 = 2, "C", then 28 /
    // 26 - 1 = 0, "A": "AC".
    n = n / 26 - 1;
  }
  out.insert(out.begin(), static_cast<char>('A' + n));
  return out;
}

std::string CellName(int row, int col) { return EncodeToLetters(col) + std::to_string(row + 1); }

// ---- sheet ----

void XlsxSheet::Note(int code) {
  // Later codes are dropped, since they are often consequences of the first. A default-made sheet
  // has no err_ to write to.
  if (code != LXW_NO_ERROR && err_ && *err_ == LXW_NO_ERROR) *err_ = code;
}

void XlsxSheet::Text(int row, int col, std::string_view text, lxw_format* fmt) {
  // A refused sheet ignores its cells; AddSheet has already noted the failure that Close will
  // answer.
  if (!ws_) return;
  // A string_view need not end in a zero byte, which the C library relies on, so the text is
  // copied first.
  std::string s(text);
  Note(worksheet_write_string(ws_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), s.c_str(), fmt));
}

void XlsxSheet::Number(int row, int col, double value, lxw_format* fmt) {
  if (!ws_) return;
  Note(worksheet_write_number(ws_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value, fmt));
}

void XlsxSheet::Blank(int row, int col, lxw_format* fmt) {
  if (!ws_) return;
  Note(worksheet_write_blank(ws_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), fmt));
}

void XlsxSheet::Merge(int first_row, int first_col, int last_row, int last_col, std::string_view text,
                      lxw_format* fmt) {
  if (!ws_) return;
  if (first_row == last_row && first_col == last_col) return Text(first_row, first_col, text, fmt);
  std::string s(text);
  Note(worksheet_merge_range(ws_, static_cast<lxw_row_t>(first_row), static_cast<lxw_col_t>(first_col),
                             static_cast<lxw_row_t>(last_row), static_cast<lxw_col_t>(last_col), s.c_str(), fmt));
}

void XlsxSheet::Width(int first_col, int last_col, double width) {
  if (!ws_) return;
  // The width counts characters of the default font, while Height below takes points.
  Note(worksheet_set_column(ws_, static_cast<lxw_col_t>(first_col), static_cast<lxw_col_t>(last_col), width,
                            nullptr));
}

void XlsxSheet::Height(int row, double height) {
  if (!ws_) return;
  Note(worksheet_set_row(ws_, static_cast<lxw_row_t>(row), height, nullptr));
}

void XlsxSheet::Activate() {
  if (ws_) worksheet_activate(ws_);
}

// ---- workbook ----

domain::Result<std::unique_ptr<XlsxWriter>> XlsxWriter::Open(const std::string& root, const std::string& folder,
                                                             const std::string& prefix, XlsxRows rows) {
  std::string token = RandomHex();
  // Without the random part the name would be guessable and the same for every export with this
  // prefix, so no workbook is made.
  if (token.empty()) return domain::Error::New("cannot draw a random workbook name");
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<XlsxWriter> w(new XlsxWriter());
  w->root_ = root;
  w->folder_ = folder;
  w->rel_ = folder + "/" + prefix + token + ".xlsx";
  w->full_ = (std::filesystem::path(root) / w->rel_).string();
  lxw_workbook_options options{};
  options.constant_memory = rows == XlsxRows::kRowByRow ? LXW_TRUE : LXW_FALSE;
  w->wb_ = workbook_new_opt(w->full_.c_str(), &options);
  if (!w->wb_) return domain::Error::New("cannot create workbook");
  return w;
}

XlsxWriter::~XlsxWriter() {
  // Never saved: release without writing anything.
  if (wb_) lxw_workbook_free(wb_);
}

XlsxSheet XlsxWriter::AddSheet(const std::string& name) {
  if (!wb_) return {};
  lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
  if (!ws) {
    // The library answers only null without a reason, so this one code is noted whatever the
    // cause.
    if (first_error_ == LXW_NO_ERROR) first_error_ = LXW_ERROR_SHEETNAME_ALREADY_USED;
    return {};
  }
  ++sheets_;
  // The sheet keeps this address, which stays valid because the writer can be neither copied nor
  // moved.
  return XlsxSheet(ws, &first_error_);
}

lxw_format* XlsxWriter::Style(const CellStyle& style) {
  if (!wb_) return nullptr;
  auto key = style.Key();
  // Equal styles share one format, so calling Style again for the same look adds nothing to the
  // workbook.
  if (auto it = formats_.find(key); it != formats_.end()) return it->second;
  lxw_format* f = workbook_add_format(wb_);
  if (style.border) {
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, 0x000000);
  }
  if (style.has_fill) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, style.fill);
  }
  if (style.rotation != 0) format_set_rotation(f, static_cast<int16_t>(style.rotation));
  if (style.wrap) format_set_text_wrap(f);
  formats_[key] = f;
  return f;
}

domain::Error XlsxWriter::Close() {
  if (!wb_) return {};
  // Done before the error check, so that a failure to add this sheet is answered too.
  if (sheets_ == 0) AddSheet("Sheet1");
  if (first_error_ != LXW_NO_ERROR) {
    std::string text = std::string("workbook: ") + lxw_strerror(static_cast<lxw_error>(first_error_));
    // Freeing instead of closing discards the workbook without saving it.
    lxw_workbook_free(wb_);
    wb_ = nullptr;
    return domain::Error::New(text);
  }
  std::error_code ec;
  // The library does not create folders, so this must come before the save.
  std::filesystem::create_directories(std::filesystem::path(full_).parent_path(), ec);
  if (ec) {
    lxw_workbook_free(wb_);
    wb_ = nullptr;
    return domain::Error::New("cannot create folder " + folder_ + ": " + ec.message());
  }
  lxw_error rc = workbook_close(wb_);  // frees the workbook whatever happens
  // Cleared so that neither the destructor nor a second Close touches the freed workbook.
  wb_ = nullptr;
  if (rc != LXW_NO_ERROR) {
    // Whether the removal succeeds is ignored: the caller needs the save error.
    std::filesystem::remove(full_, ec);
    return domain::Error::New(std::string("cannot save workbook: ") + lxw_strerror(rc));
  }
  return {};
}

}  // namespace collection
