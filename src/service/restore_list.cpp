#include "service/restore_list.hpp"

#include "util/text.hpp"

namespace service::restore_detail {

std::vector<std::string> RefusedColumns(const std::string& db_error) {
  // A unique key: "DETAIL:  Key (jadwal_id, student_id)=(j1, p1) already exists."
  if (auto at = db_error.find("Key ("); at != std::string::npos) {
    at += 5;
    auto end = db_error.find(")=", at);
    if (end != std::string::npos) {
      std::vector<std::string> out;
      for (auto& c : util::Split(db_error.substr(at, end - at), ',')) {
        const auto first = c.find_first_not_of(' ');
        if (first != std::string::npos) out.push_back(c.substr(first, c.find_last_not_of(' ') - first + 1));
      }
      return out;
    }
  }
  // A value a column refuses: 'null value in column "x" of relation ...'.
  if (auto at = db_error.find("column \""); at != std::string::npos) {
    at += 8;
    auto end = db_error.find('"', at);
    if (end != std::string::npos) return {db_error.substr(at, end - at)};
  }
  return {};
}

domain::Error Refused(const std::string& record, const std::vector<std::string>& fields, const domain::Error& db) {
  std::string text = "restore refused: " + record;
  if (!fields.empty()) text += ", field \"" + util::Join(fields, "\", \"") + "\"";
  return domain::Error::New(text + ": " + db.Text());
}

}  // namespace service::restore_detail
