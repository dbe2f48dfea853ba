#pragma once
// The stored forms of questions: the JSON documents kept in "soals.pertanyaan"
// (type 16), "soals.supports" and "jawaban_soals.text_jawaban" (types 5 to 14
// and 16). Every writer and reader of questions goes through these functions
// so that the documents keep one shape.
//
// Documents are compact, members of a record in declared order, keys of
// map-like objects (positions, item ids, supports) in ascending byte order,
// "<", ">" and "&" escaped, absent lists written as null. Ids inside the
// documents are opaque strings that readers only compare.
//
// Readers never fail: a document that does not parse, or a value of another
// type, reads as empty (nullopt where the reader answers an optional).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

namespace domain {

struct IdTextData {
  std::string id;
  std::string text;
};
BOOST_DESCRIBE_STRUCT(IdTextData, (), (id, text))

// A type-8 statement with its expected answer.
struct IdTextRightData {
  std::string id;
  std::string text;
  std::string right;
};
BOOST_DESCRIBE_STRUCT(IdTextRightData, (), (id, text, right))

// One matrix cell of types 11 and 12.
struct FillableDstData {
  std::string id;
  std::string text;
  bool fillable = false;
};
BOOST_DESCRIBE_STRUCT(FillableDstData, (), (id, text, fillable))

// The matrix of types 11 and 12: cells under "%d_%d" (row_column), row 0 is
// the header row.
struct FillableData {
  int x_size = 0;
  int y_size = 0;
  std::map<std::string, FillableDstData> data;
};
BOOST_DESCRIBE_STRUCT(FillableData, (), (x_size, y_size, data))

// The grouping of type 13: group position -> heading, and group position ->
// item id -> item text.
struct FillDestaHeadGroup {
  std::map<std::string, std::string> header;
  std::map<std::string, std::map<std::string, std::string>> groups;
};
BOOST_DESCRIBE_STRUCT(FillDestaHeadGroup, (), (header, groups))

// One piece of a type-14 question: a text, or a blank when fillable.
struct TipeSoal14Place {
  std::string id;
  std::string text;
  bool fillable = false;
};
BOOST_DESCRIBE_STRUCT(TipeSoal14Place, (), (id, text, fillable))

// The "pertanyaan" document of type 16.
struct TipeSoal16Question {
  std::string text;
  std::string image;
};
BOOST_DESCRIBE_STRUCT(TipeSoal16Question, (), (text, image))

// One pointer placed on a type-16 image; one option row per pointer.
struct TipeSoal16Pointer {
  double x = 0;
  double y = 0;
  std::string pair_id;
  std::string id;
  std::string content;
};
BOOST_DESCRIBE_STRUCT(TipeSoal16Pointer, (), (x, y, pair_id, id, content))

// Keys of the supports object.
inline constexpr std::string_view kSupportRefEsay = "REF_ESAY";
inline constexpr std::string_view kSupportDirectionAudio = "DIRECTION_AUDIO";
inline constexpr std::string_view kSupportListeningAudio = "LISTENING_AUDIO";

// Supports (types 2 and 3): an object of strings. Values that are not
// strings are skipped when reading.
std::string WriteSupports(const std::map<std::string, std::string>& supports);
std::map<std::string, std::string> ReadSupports(std::string_view text);

// Pair form of types 5 and 10: [[left id, left], [right id, right]].
std::string WritePair(const IdTextData& left, const IdTextData& right);
// Distractor form of type 10: [[id, text]].
std::string WriteDistractor(const IdTextData& item);
// Reads a pair or distractor document as its list of [id, text] entries; the
// length tells a pair (2) from a distractor (1). Short or non-string entries
// read as empty texts. nullopt when the document is not an array.
std::optional<std::vector<IdTextData>> ReadMatchEntries(std::string_view text);

// Accepted answers of type 6: a list of strings, null when absent.
std::string WriteAnswers(const std::optional<std::vector<std::string>>& answers);
std::optional<std::vector<std::string>> ReadAnswers(std::string_view text);

// Ordering form of type 7: position "k" -> {"id","text"}, the item that belongs
// in position k.
std::string WriteOrdering(const std::vector<IdTextData>& items);
// Items under "0", "1", ... up to the number of entries (a missing position
// reads as an empty item). nullopt when the document is not an object.
std::optional<std::vector<IdTextData>> ReadOrdering(std::string_view text);

// Statements-with-answer form of type 8: [{"id","text","right"}], null when absent.
std::string WriteStatements(const std::optional<std::vector<IdTextRightData>>& items);
std::optional<std::vector<IdTextRightData>> ReadStatements(std::string_view text);

// Statements form of type 9: [{"id","text"}], null when absent.
std::string WriteIdTextList(const std::optional<std::vector<IdTextData>>& items);
std::optional<std::vector<IdTextData>> ReadIdTextList(std::string_view text);

// Matrix form of types 11 and 12.
std::string MatrixKey(int row, int col);  // "%d_%d"
std::string WriteFillable(const FillableData& matrix);
std::optional<FillableData> ReadFillable(std::string_view text);

// Grouping form of type 13.
std::string WriteGrouping(const FillDestaHeadGroup& grouping);
std::optional<FillDestaHeadGroup> ReadGrouping(std::string_view text);

// Blanks form of type 14: position "k" -> {"id","text","fillable"}.
std::string WriteBlanks(const std::vector<TipeSoal14Place>& places);
// Places under "0", "1", ... up to the number of entries.
std::optional<std::vector<TipeSoal14Place>> ReadBlanks(std::string_view text);

// Type 16: the question document and the pointer form of each option row.
std::string WriteTipeSoal16Question(const TipeSoal16Question& question);
std::optional<TipeSoal16Question> ReadTipeSoal16Question(std::string_view text);
std::string WritePointer(const TipeSoal16Pointer& pointer);
std::optional<TipeSoal16Pointer> ReadPointer(std::string_view text);

}  // namespace domain
