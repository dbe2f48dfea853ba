// The correction rules, one table of cases per question type, in both modes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collection/beta.hpp"
#include "collection/gama.hpp"
#include "domain/tipe_soal.hpp"

namespace unit_beta {

namespace {

// Competence mode: item point F = 6, wrong point WP = -1 (when answered).
// Percent mode: the type's "persen" P and maximum M as the case gives.
struct Mode {
  // Chooses which half of the bank RunTable fills in; p and m are used only when this is false.
  bool competence;
  // A fully right answer in percent mode earns p / m, so Pct(50, 3) is worth 16.67 and Pct(20, 4)
  // is worth 5.
  std::int64_t p = 0;
  std::int64_t m = 0;
};
const Mode kComp{true};
Mode Pct(std::int64_t p, std::int64_t m) { return {false, p, m}; }

// One option row as a table writes it. For the choice types "correct" marks the key; for the
// structured types the key is the JSON in "text", and "correct" is mostly left false.
struct Opt {
  std::string id;
  std::optional<std::string> text;
  bool correct = false;
};

// One line of a table: what the pupil gave and the result expected. The switches at the end are
// positional, so a case that sets "absolute" must spell out "answered" first, and one that sets
// "case_sensitive" must spell out both.
struct Case {
  const char* name;
  Mode mode;
  std::vector<Opt> options;
  // nullopt stands for a row with no stored answer value.
  std::optional<std::string> jawab;
  double point;
  bool correct;
  // Kept apart from "jawab" because a row may hold a value the pupil never submitted; the wrong
  // point applies only when this is true.
  bool answered = true;
  bool absolute = false;
  bool case_sensitive = false;
};

// The ids are carried over unchanged, since answers to several types refer to options by them. The
// soal_id "q" matches the question that RunTable builds.
std::vector<domain::JawabanSoal> Options(const std::vector<Opt>& options) {
  std::vector<domain::JawabanSoal> js;
  for (const auto& o : options) {
    domain::JawabanSoal row;
    row.id = o.id;
    row.soal_id = "q";
    row.text_jawaban = o.text;
    row.correct = o.correct;
    js.push_back(row);
  }
  return js;
}

// Builds question, bank, blueprint item and answer afresh for each case, so nothing leaks from one
// line of a table into the next, and checks both the points and the correct flag.
void RunTable(int tipe, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    domain::Soal s;
    s.id = "q";
    s.tipe_soal = tipe;
    s.absolute_eval = c.absolute;
    s.case_sensitive = c.case_sensitive;
    domain::Banksoal b;
    domain::CompetenceItem ci;
    if (c.mode.competence) {
      // Competence mode needs both the bank's competence_id and an item with an id; with one of
      // them missing the correction falls back to percent mode.
      b.competence_id = "comp-1";
      ci.id = "item-1";
      ci.point = 6;
      ci.wrong_point = -1;
    } else {
      // Only the type under test gets a share. If the correction looked under another type's name
      // it would find nothing and score 0.
      b.persen = "{\"" + std::string(domain::TipeSoalName(tipe)) + "\":" + std::to_string(c.mode.p) + "}";
      // Ordered by type number, so that type 4 finds code04_max at index 3.
      std::int64_t* maxes[] = {&b.code01_max, &b.code02_max, &b.code03_max, &b.code04_max,
                               &b.code05_max, &b.code06_max, &b.code07_max, &b.code08_max,
                               &b.code09_max, &b.code10_max, &b.code11_max, &b.code12_max,
                               &b.code13_max, &b.code14_max, &b.code15_max, &b.code16_max};
      // The table is also run with types such as 0, 17 and -1, which have no maximum and would
      // index outside the array.
      if (tipe >= 1 && tipe <= 16) *maxes[tipe - 1] = c.mode.m;
    }
    const auto js = Options(c.options);
    domain::JawabanPeserta jp;
    jp.jawab = c.jawab;
    jp.answered = c.answered;
    auto got = collection::beta::New(s, b, ci, js, jp).GetCorrectionPoint();
    // Partial scores are fractions such as 50 / 3, so points are compared with gtest's tolerance
    // for doubles, not bit by bit.
    EXPECT_DOUBLE_EQ(got.point, c.point) << "type " << tipe << ": " << c.name;
    EXPECT_EQ(got.correct, c.correct) << "type " << tipe << ": " << c.name;
  }
}

// B is the only right option, and the ids differ in case from the texts, so a match on the text
// would show up as a failure.
const std::vector<Opt> kChoices = {{"A", "<p>a</p>", false}, {"B", "<p>b</p>", true}, {"C", "<p>c</p>", false}};

// An answer is one option id, compared exactly: "b" is a wrong answer, not B. A wrong answer costs
// the wrong point in competence mode but scores plain 0 in percent mode. A maximum of 0 gives 0
// and not correct instead of dividing by it.
std::vector<Case> SingleChoiceCases() {
  return {
      {"competence, right", kComp, kChoices, "B", 6, true},
      {"competence, wrong option answered", kComp, kChoices, "A", -1, false},
      {"competence, unanswered", kComp, kChoices, std::nullopt, 0, false, /*answered=*/false},
      {"competence, id not exact", kComp, kChoices, "b", -1, false},
      {"percent, right", Pct(100, 10), kChoices, "B", 10, true},
      {"percent, third of a point", Pct(50, 3), kChoices, "B", 50.0 / 3.0, true},
      {"percent, wrong", Pct(100, 10), kChoices, "C", 0, false},
      {"percent, maximum 0", Pct(100, 0), kChoices, "B", 0, false},
      {"percent, share 0", Pct(0, 10), kChoices, "B", 0, false},
  };
}

// These three types share one rule, so the same cases must pass for each of them.
TEST(CorrectionRules, SingleChoice) {
  RunTable(1, SingleChoiceCases());
  RunTable(3, SingleChoiceCases());
  RunTable(15, SingleChoiceCases());
}

// The score is the full point times the right options chosen over all right options: two of three
// give 6 * 2 / 3 = 4. One wrong option forfeits the whole part score, and the absolute switch does
// the same to an incomplete answer.
TEST(CorrectionRules, MultipleChoice) {
  const std::vector<Opt> three = {
      {"A", "a", true}, {"B", "b", true}, {"C", "c", true}, {"D", "d", false}};
  const std::vector<Opt> two = {{"A", "a", true}, {"B", "b", true}, {"C", "c", false}};
  // With no right option in the key there is no share to compute; an answered row then gets the
  // wrong point.
  const std::vector<Opt> none = {{"A", "a", false}, {"B", "b", false}};
  // An id that names no option, or an element that is not a string, is passed over and not judged
  // wrong: ["A","Z",7] still earns 6 * 1 / 3 = 2. A repeated id must not count twice, or ["A","A"]
  // would pass for both right options. An answer that is not JSON scores 0, not the wrong point.
  RunTable(4, {
      {"competence, two of three", kComp, three, R"(["A","B"])", 4, false},
      {"competence, two of three, absolute", kComp, three, R"(["A","B"])", -1, false, true, true},
      {"competence, all three", kComp, three, R"(["C","A","B"])", 6, true},
      {"competence, all three and a wrong one", kComp, three, R"(["A","B","C","D"])", -1, false},
      {"competence, no correct option", kComp, none, R"(["A"])", -1, false},
      {"competence, unknown ids ignored", kComp, three, R"(["A","Z",7])", 2, false},
      {"competence, repeated id counts once", kComp, two, R"(["A","A"])", 3, false},
      {"competence, unreadable answer", kComp, three, "A,B", 0, false},
      {"percent, one of two", Pct(20, 4), two, R"(["B"])", 2.5, false},
      {"percent, both", Pct(20, 4), two, R"(["A","B"])", 5, true},
      {"percent, repeated id counts once", Pct(20, 4), two, R"(["A","A"])", 2.5, false},
      {"percent, one of two, absolute", Pct(20, 4), two, R"(["B"])", 0, false, true, true},
      {"percent, with a wrong one", Pct(20, 4), two, R"(["A","B","C"])", 0, false},
      {"percent, nothing chosen", Pct(20, 4), two, "[]", 0, false},
      {"percent, maximum 0", Pct(20, 0), two, R"(["A","B"])", 0, false},
      {"percent, share 0", Pct(0, 4), two, R"(["A","B"])", 0, false},
  });
}

TEST(CorrectionRules, ShortAnswer) {
  // The key is a single row whose text is a JSON array; matching any one of the accepted texts
  // earns the full point.
  const std::vector<Opt> key = {{"k", R"(["Jakarta","Batavia"])", true}};
  // Non-ASCII letters, to show that case folding works on characters and not on bytes. "σοφιας"
  // has one letter more than the accepted text and must not match it.
  const std::vector<Opt> unicode = {{"k", R"(["ÄPFEL","ΣΟΦΙΑ"])", true}};
  // White space at both ends is dropped in either case mode, the no-break and ideographic spaces
  // included, but inside the text it counts. There is no part score. A missing key row scores 0,
  // while a key row that can't be read leaves nothing to match and brings the wrong point.
  RunTable(6, {
      {"competence, lower case with spaces", kComp, key, "  jakarta \t", 6, true},
      {"competence, second accepted text", kComp, key, "BATAVIA", 6, true},
      {"competence, case-sensitive needs exact", kComp, key, "jakarta", -1, false, true, false, true},
      {"competence, case-sensitive trims", kComp, key, " Jakarta\n", 6, true, true, false, true},
      {"competence, inner text differs", kComp, key, "Jakar ta", -1, false},
      {"competence, unicode folding and spaces", kComp, unicode, "\u00a0äpfel\u3000", 6, true},
      {"competence, final sigma folds", kComp, unicode, "σοφιας", -1, false},
      {"competence, greek lower case", kComp, unicode, "σοφια", 6, true},
      {"competence, no options", kComp, {}, "Jakarta", 0, false},
      {"competence, unreadable key", kComp, {{"k", "Jakarta", true}}, "Jakarta", -1, false},
      {"percent, right", Pct(30, 3), key, "jakarta", 10, true},
      {"percent, share 0 still correct", Pct(0, 3), key, "jakarta", 0, true},
      {"percent, maximum 0", Pct(30, 0), key, "jakarta", 0, false},
      {"percent, wrong", Pct(30, 3), key, "Bandung", 0, false},
  });
}

// Pairs [[left id, left], [right id, right]]; type 10 adds distractor rows [[id, text]].
const std::vector<Opt> kPairs = {
    {"p1", R"([["L1","one"],["R1","uno"]])"},
    {"p2", R"([["L2","two"],["R2","dos"]])"},
    {"p3", R"([["L3","three"],["R3","tres"]])"},
    {"d1", R"([["R9","nueve"]])"},
    {"bad", R"([[],["R8","ocho"]])"},
};

// Only p1 to p3 are complete pairs, so the divisor is three; the distractor row and the row with
// an empty left side must not raise it. Each left id is judged once, at its first appearance: L1
// with R2 is wrong, and the later right pair for L1 no longer helps. Wrong pairs cost nothing
// without the absolute switch, so two right of three still give 4.
std::vector<Case> MatchingCases() {
  return {
      {"competence, all pairs", kComp, kPairs, R"([["L1","R1"],["L2","R2"],["L3","R3"]])", 6, true},
      {"competence, two of three", kComp, kPairs, R"([["L1","R1"],["L2","R3"],["L3","R3"]])", 4, false},
      {"competence, two of three, absolute", kComp, kPairs, R"([["L1","R1"],["L3","R3"]])", -1, false, true,
       true},
      {"competence, repeated pair counts once", kComp, kPairs, R"([["L1","R1"],["L1","R1"],["L1","R1"]])", 2,
       false},
      {"competence, repeated left judged at first", kComp, kPairs, R"([["L1","R2"],["L1","R1"]])", 0, false},
      {"competence, short pairs and unknown lefts", kComp, kPairs, R"([["L1"],["R9","R9"],["L2","R2"]])", 2,
       false},
      {"competence, no options scores nothing", kComp, {}, R"([["L1","R1"]])", 0, false},
      {"percent, all pairs", Pct(30, 2), kPairs, R"([["L3","R3"],["L1","R1"],["L2","R2"]])", 15, true},
      {"percent, one of three", Pct(30, 2), kPairs, R"([["L1","R1"]])", 5, false},
      {"percent, one of three, absolute", Pct(30, 2), kPairs, R"([["L1","R1"]])", 0, false, true, true},
      {"percent, no options", Pct(30, 2), {}, "[]", 0, false},
      {"percent, maximum 0", Pct(30, 0), kPairs, R"([["L1","R1"],["L2","R2"],["L3","R3"]])", 0, false},
  };
}

// Both types must give the same results, even though the shared key holds a distractor row.
TEST(CorrectionRules, Matching) {
  RunTable(5, MatchingCases());
  RunTable(10, MatchingCases());
  // A later pair with the same left id replaces the earlier one.
  RunTable(5, {{"later key pair wins", kComp,
                {{"p1", R"([["L1","a"],["R1","b"]])"}, {"p2", R"([["L1","a"],["R2","c"]])"}},
                R"([["L1","R2"]])", 6, true}});
}

TEST(CorrectionRules, Ordering) {
  // The key maps each position to an item with id and text, while the answer maps each position to
  // an id alone.
  const std::vector<Opt> key = {
      {"k", R"({"0":{"id":"a","text":"A"},"1":{"id":"b","text":"B"},"2":{"id":"c","text":"C"},"3":{"id":"d","text":"D"}})"}};
  // Two items, but at positions 0 and 5. An answer naming only position 0 is expected to earn the
  // full point, because position 1 is missing from key and answer alike and that counts as equal.
  const std::vector<Opt> gap = {{"k", R"({"0":{"id":"a","text":"A"},"5":{"id":"b","text":"B"}})"}};
  // Each position is judged by itself: a, b, c in place and a wrong fourth give 6 * 3 / 4 = 4.5,
  // and a swap of two costs both places. The order of members in the answer object does not
  // matter, only their position keys.
  RunTable(7, {
      {"competence, three of four", kComp, key, R"({"0":"a","1":"b","2":"c","3":"a"})", 4.5, false},
      {"competence, two swapped", kComp, key, R"({"0":"a","1":"b","2":"d","3":"c"})", 3, false},
      {"competence, all four", kComp, key, R"({"3":"d","2":"c","1":"b","0":"a"})", 6, true},
      {"competence, three of four, absolute", kComp, key, R"({"0":"a","1":"b","2":"d"})", -1, false, true, true},
      {"competence, missing position on both sides is equal", kComp, gap, R"({"0":"a"})", 6, true},
      {"competence, unreadable answer", kComp, key, "a,b,c,d", 0, false},
      {"competence, no options", kComp, {}, R"({"0":"a"})", 0, false},
      {"percent, half", Pct(10, 1), key, R"({"0":"a","1":"b"})", 5, false},
      {"percent, all", Pct(10, 1), key, R"({"0":"a","1":"b","2":"c","3":"d"})", 10, true},
      {"percent, no options", Pct(10, 1), {}, R"({"0":"a"})", 0, false},
  });
}

TEST(CorrectionRules, TrueFalse) {
  // All statements sit in one option row, each with its own id and the expected letter in "right";
  // the answer maps statement ids to letters.
  const std::vector<Opt> key = {{"k", R"([{"id":"s1","text":"x","right":"B"},{"id":"s2","text":"y","right":"S"},
                                          {"id":"s3","text":"z","right":"B"},{"id":"s4","text":"w","right":"S"}])"}};
  // Each statement earns an equal part: three of four at 20 / 2 = 10 give 7.5. Letters are
  // compared in exact case, and ids unknown to the key are ignored. With share 0 a fully right
  // answer earns no points but still counts as correct. The absolute switch does not bring the
  // wrong point to an unanswered row, which stays at 0.
  RunTable(8, {
      {"percent, all right with share 0", Pct(0, 2), key, R"({"s1":"B","s2":"S","s3":"B","s4":"S"})", 0, true},
      {"percent, all right", Pct(20, 2), key, R"({"s1":"B","s2":"S","s3":"B","s4":"S"})", 10, true},
      {"percent, three of four", Pct(20, 2), key, R"({"s1":"B","s2":"S","s3":"B","s4":"B"})", 7.5, false},
      {"percent, value compared exactly", Pct(20, 2), key, R"({"s1":"b","s2":"S","s3":"B","s4":"S"})", 7.5,
       false},
      {"competence, two of four", kComp, key, R"({"s1":"B","s2":"S","x":"B"})", 3, false},
      {"competence, unanswered", kComp, key, std::nullopt, 0, false, false},
      {"competence, unanswered, absolute", kComp, key, std::nullopt, 0, false, false, true},
      {"competence, answered wrong, absolute", kComp, key, R"({"s1":"S"})", -1, false, true, true},
      {"competence, no options", kComp, {}, R"({"s1":"B"})", 0, false},
      {"competence, key without statements", kComp, {{"k", "[]"}}, R"({"s1":"B"})", 0, false},
  });
}

TEST(CorrectionRules, Matrix) {
  // 2 rows x 2 columns; 0_1 is not fillable; 2_0 and 0_2 lie outside the size.
  const std::vector<Opt> key = {{"k", R"({"x_size":2,"y_size":2,"data":{
      "0_0":{"id":"c1","text":"Abc","fillable":true},"0_1":{"id":"c2","text":"head","fillable":false},
      "1_0":{"id":"c3","text":"x","fillable":true},"1_1":{"id":"c4","text":"1","fillable":true},
      "2_0":{"id":"c5","text":"out","fillable":true},"0_2":{"id":"c6","text":"out","fillable":true},
      "01_1":{"id":"c7","text":"odd","fillable":true}}})"}};
  // Three cells count: 0_0, 1_0 and 1_1, so each is worth 6 / 3 = 2. The comparison is exact,
  // unlike the short answer's: a different case or a trailing blank loses the cell. A value in a
  // cell that is not fillable is ignored, and "01_1" must not be taken for 1_1.
  const std::vector<Case> cases = {
      {"competence, all fillable cells", kComp, key, R"({"0_0":"Abc","1_0":"x","1_1":"1","0_1":"no"})", 6, true},
      {"competence, case counts", kComp, key, R"({"0_0":"abc","1_0":"x","1_1":"1"})", 4, false},
      {"competence, white space counts", kComp, key, R"({"0_0":"Abc ","1_0":"x","1_1":"1"})", 4, false},
      {"competence, outside cells never count", kComp, key, R"({"2_0":"out","0_2":"out","01_1":"odd"})", 0,
       false},
      {"competence, one of three, absolute", kComp, key, R"({"1_1":"1"})", -1, false, true, true},
      {"competence, no options", kComp, {}, R"({"0_0":"Abc"})", 0, false},
      {"competence, unreadable key", kComp, {{"k", "{x"}}, R"({"0_0":"Abc"})", 0, false},
      {"percent, one of three", Pct(9, 1), key, R"({"1_1":"1"})", 3, false},
      {"percent, all", Pct(9, 1), key, R"({"0_0":"Abc","1_0":"x","1_1":"1"})", 9, true},
      {"percent, maximum 0", Pct(9, 0), key, R"({"0_0":"Abc","1_0":"x","1_1":"1"})", 0, false},
  };
  // Both matrix types read the same key layout and must score alike.
  RunTable(11, cases);
  RunTable(12, cases);
}

TEST(CorrectionRules, Grouping) {
  // Two headed groups; group "2" has no heading and is not counted.
  const std::vector<Opt> key = {{"k", R"({"header":{"0":"Fruit","1":"Tools"},
      "groups":{"0":{"apple":"Apple","pear":"Pear"},"1":{"saw":"Saw"},"2":{"extra":"Extra"}}})"}};
  // The headed groups hold apple, pear and saw, so each item is worth 6 / 3 = 2. An item placed
  // twice is judged where it first appears: saw under "0" is wrong and its second place under "1"
  // is not looked at, which leaves apple's 2 points. Without any heading no group counts, and the
  // result is 0.
  RunTable(13, {
      {"competence, all items", kComp, key, R"({"0":["pear","apple"],"1":["saw"]})", 6, true},
      {"competence, item in two groups judged at first", kComp, key, R"({"0":["saw","apple"],"1":["saw"]})", 2,
       false},
      {"competence, repeated item counts once", kComp, key, R"({"0":["apple","apple","apple"]})", 2, false},
      {"competence, headless group ignored", kComp, key, R"({"2":["extra"],"0":["apple"]})", 2, false},
      {"competence, two of three, absolute", kComp, key, R"({"0":["apple","pear"]})", -1, false, true, true},
      {"competence, no options", kComp, {}, R"({"0":["apple"]})", 0, false},
      {"competence, no headings", kComp, {{"k", R"({"groups":{"0":{"a":"A"}}})"}}, R"({"0":["a"]})", 0, false},
      {"percent, all items", Pct(12, 2), key, R"({"0":["apple","pear"],"1":["saw"]})", 6, true},
      {"percent, one of three", Pct(12, 2), key, R"({"1":["saw"]})", 2, false},
  });
}

TEST(CorrectionRules, BlankSpaces) {
  // Only places 1 and 3 are fillable. The text places carry an empty id, which an answer could
  // match by accident if they were not left out.
  const std::vector<Opt> key = {{"k", R"({"0":{"id":"","text":"The","fillable":false},
      "1":{"id":"w1","text":"cat","fillable":true},"2":{"id":"","text":"sat on the","fillable":false},
      "3":{"id":"w2","text":"mat","fillable":true}})"}};
  // The answer gives the id of the word put in each place, and each of the two places is worth
  // half: 3 of 6, or 2.5 of 10 / 2. Using w1 in both places is right for the first only. A key
  // without a fillable place scores 0, so there is no division by zero.
  RunTable(14, {
      {"competence, both places", kComp, key, R"({"1":"w1","3":"w2"})", 6, true},
      {"competence, one place", kComp, key, R"({"1":"w1","3":"w1"})", 3, false},
      {"competence, text places ignored", kComp, key, R"({"0":"","2":"","1":"w1"})", 3, false},
      {"competence, unanswered", kComp, key, std::nullopt, 0, false, false},
      {"competence, no options", kComp, {}, R"({"1":"w1"})", 0, false},
      {"competence, no fillable place", kComp, {{"k", R"({"0":{"id":"","text":"x","fillable":false}})"}},
       R"({})", 0, false},
      {"percent, one of two", Pct(10, 2), key, R"({"3":"w2"})", 2.5, false},
      {"percent, one of two, absolute", Pct(10, 2), key, R"({"3":"w2"})", 0, false, true, true},
      {"percent, both", Pct(10, 2), key, R"({"1":"w1","3":"w2"})", 5, true},
  });
}

TEST(CorrectionRules, ImageLabeling) {
  // Each row has two ids: the row's own, such as r1, and the "id" inside its JSON, such as a. The
  // row r4 is not JSON; it must be skipped and not counted in the divisor.
  const std::vector<Opt> key = {
      {"r1", R"({"x":10,"y":20,"pair_id":"P1","id":"a","content":"Heart"})"},
      {"r2", R"({"x":30,"y":40,"pair_id":"P2","id":"b","content":"Lung"})"},
      {"r3", R"({"x":50,"y":60,"pair_id":"P3","id":"c","content":"Liver"})"},
      {"r4", "not a pointer"},
  };
  // Answers map a pair id to the row's own id, so {"P1":"a"} earns nothing although "a" stands in
  // the same row. With three readable rows, two right labels give 6 * 2 / 3 = 4 and one gives 30 /
  // 3 = 10 in percent mode.
  RunTable(16, {
      {"competence, all labels", kComp, key, R"({"P1":"r1","P2":"r2","P3":"r3"})", 6, true},
      {"competence, two of three", kComp, key, R"({"P1":"r1","P2":"r3","P3":"r3"})", 4, false},
      {"competence, answer by pointer id does not count", kComp, key, R"({"P1":"a","P2":"b","P3":"c"})", 0,
       false},
      {"competence, no options scores nothing", kComp, {}, R"({"P1":"r1"})", 0, false},
      {"percent, one of three", Pct(30, 1), key, R"({"P2":"r2"})", 10, false},
      {"percent, all", Pct(30, 1), key, R"({"P1":"r1","P2":"r2","P3":"r3"})", 30, true},
      {"percent, no options", Pct(30, 1), {}, "{}", 0, false},
  });
  // A later row with the same pair id replaces the earlier one.
  RunTable(16, {{"later row wins", kComp,
                 {{"r1", R"({"pair_id":"P1"})"}, {"r2", R"({"pair_id":"P1"})"}}, R"({"P1":"r2"})", 6, true}});
}

// A row the pupil never answered scores nothing, whatever it holds; the same
// value submitted scores as any answer. The values are right answers, and for
// the types whose paper starts from the key's own items (a shuffle of one
// item, an unticked matrix) the paper's starting value itself.
TEST(CorrectionRules, AnUntouchedRowScoresNothing) {
  // The keys here are so small, or accept such blank values, that the paper's starting value is
  // already a full answer. Only the answered flag can then tell an untouched row from a submitted
  // one.
  const std::vector<Opt> one_pair = {{"p1", R"([["L1","one"],["R1","uno"]])"}};
  const std::vector<Opt> one_item = {{"k", R"({"0":{"id":"a","text":"A"}})"}};
  // Both cells expect "N", so a matrix that nobody has ticked matches its key completely.
  const std::vector<Opt> all_unticked = {{"k", R"({"x_size":2,"y_size":1,"data":{
      "0_0":{"id":"c1","text":"N","fillable":true},"0_1":{"id":"c2","text":"N","fillable":true}}})"}};
  // The empty string is one of the accepted texts, so an empty answer is right once it is
  // submitted.
  const std::vector<Opt> blank_accepted = {{"k", R"(["", "Jakarta"])"}};
  const std::vector<Opt> blank_cell = {{"k", R"({"x_size":1,"y_size":1,"data":{
      "0_0":{"id":"c1","text":"","fillable":true}}})"}};
  // Takes the starting value from the code that builds a pupil's paper instead of writing it out
  // here, so the test follows any change in how papers begin.
  auto start = [](int tipe, const std::vector<Opt>& opts) {
    domain::Soal s;
    s.tipe_soal = tipe;
    const auto js = Options(opts);
    return collection::GetInitialAnswer(s, &js)->jawab;
  };
  // One right answer for a type; the loop below runs it in both modes, submitted and untouched.
  struct Row {
    int tipe;
    std::vector<Opt> options;
    std::string jawab;
  };
  // One row for each type that is corrected automatically, that is 1 to 16 without 2 and 9. A new
  // automatic type needs a row here too.
  const std::vector<Row> rows = {
      {1, kChoices, "B"},
      {3, kChoices, "B"},
      {15, kChoices, "B"},
      {4, kChoices, R"(["B"])"},
      {5, one_pair, start(5, one_pair)},
      {10, one_pair, R"([["L1","R1"]])"},
      {6, blank_accepted, start(6, blank_accepted)},
      {7, one_item, start(7, one_item)},
      {8, {{"k", R"([{"id":"s1","text":"x","right":"B"}])"}}, R"({"s1":"B"})"},
      {11, blank_cell, start(11, blank_cell)},
      {12, all_unticked, start(12, all_unticked)},
      {13, {{"k", R"({"header":{"0":"Fruit"},"groups":{"0":{"apple":"Apple"}}})"}}, R"({"0":["apple"]})"},
      {14, {{"k", R"({"0":{"id":"w1","text":"cat","fillable":true}})"}}, R"({"0":"w1"})"},
      {16, {{"r1", R"({"pair_id":"P1"})"}}, R"({"P1":"r1"})"},
  };
  // Within each mode the two cases differ in the answered flag alone. Submitted, the value earns
  // the full 6 or 10 / 1 = 10; untouched, it earns 0 and not the wrong point of -1.
  for (const auto& r : rows) {
    RunTable(r.tipe, {
        {"competence, submitted", kComp, r.options, r.jawab, 6, true},
        {"competence, untouched", kComp, r.options, r.jawab, 0, false, /*answered=*/false},
        {"percent, submitted", Pct(10, 1), r.options, r.jawab, 10, true},
        {"percent, untouched", Pct(10, 1), r.options, r.jawab, 0, false, /*answered=*/false},
    });
  }
}

TEST(CorrectionRules, ManualAndUnknownTypesScoreNothing) {
  // Types 2 and 9 lie within the known range and get a maximum from RunTable, the other three lie
  // outside it. "B" would be right for a single-choice question, so the 0 can come only from the
  // type. An answered row of such a type must not receive the wrong point either.
  for (int tipe : {2, 9, 0, 17, -1})
    RunTable(tipe, {
        {"competence", kComp, kChoices, "B", 0, false},
        {"percent", Pct(100, 10), kChoices, "B", 0, false},
    });
}

// Works on one question whose answer is right and changes the bank and the item step by step; each
// check builds on the values left by the one before.
TEST(CorrectionRules, ModeAndBankReading) {
  domain::Soal s;
  s.tipe_soal = 1;
  // One option is enough: B is right, and any other answer matches nothing.
  std::vector<domain::JawabanSoal> js(1);
  js[0].id = "B";
  js[0].correct = true;
  domain::JawabanPeserta jp;
  jp.jawab = "B";
  jp.answered = true;

  // A competence bank but no item of its blueprint: percent mode.
  domain::Banksoal b;
  b.competence_id = "comp-1";
  // Percent mode gives 40 / 4 = 10 for this question. The item's point is set to 7 further down,
  // so the number alone tells which mode was used.
  b.persen = R"({"pilihan_ganda":40,"esay":60})";
  b.code01_max = 4;
  domain::CompetenceItem none;
  EXPECT_DOUBLE_EQ(collection::beta::New(s, b, none, js, jp).GetCorrectionPoint().point, 10);

  // An item without a blueprint on the bank: percent mode as well.
  domain::CompetenceItem item;
  item.id = "item-1";
  item.point = 7;
  // An empty competence_id counts as none, just like an unset one.
  b.competence_id = "";
  EXPECT_DOUBLE_EQ(collection::beta::New(s, b, item, js, jp).GetCorrectionPoint().point, 10);
  b.competence_id = "comp-1";
  // Now bank and item both have their ids, and the item's point replaces the 10 of percent mode.
  EXPECT_DOUBLE_EQ(collection::beta::New(s, b, item, js, jp).GetCorrectionPoint().point, 7);

  // "persen" read member by member; unreadable or null reads all zero.
  auto p = collection::beta::ReadPersen(R"({"pilihan_ganda":40,"esay":"60","listening":1.5,"blank_space":7})");
  // A share is taken only from a whole number: the text "60" and the fraction 1.5 read as 0. One
  // unusable member does not spoil the others, as the 7 after them shows.
  EXPECT_EQ(p.pilihan_ganda, 40);
  EXPECT_EQ(p.esay, 0);
  EXPECT_EQ(p.listening, 0);
  EXPECT_EQ(p.blank_space, 7);
  EXPECT_EQ(collection::beta::ReadPersen("{oops").pilihan_ganda, 0);
  EXPECT_EQ(collection::beta::ReadPersen(std::nullopt).pilihan_ganda, 0);
  // With no blueprint and unreadable shares the question is worth 0, and the right answer is not
  // marked correct either.
  b.competence_id.reset();
  b.persen = "not json";
  auto got = collection::beta::New(s, b, none, js, jp).GetCorrectionPoint();
  EXPECT_EQ(got.point, 0);
  EXPECT_FALSE(got.correct);

  // The wrong point: only for an answered row, and used as it is (positive too).
  item.wrong_point = 2;
  jp.jawab = "A";
  // Set again because the step above cleared it; without it the correction would stay in percent
  // mode and ignore the wrong point.
  b.competence_id = "comp-1";
  EXPECT_DOUBLE_EQ(collection::beta::New(s, b, item, js, jp).GetCorrectionPoint().point, 2);
  // The wrong answer "A" is still stored, so the change from 2 to 0 comes from the flag alone.
  jp.answered = false;
  EXPECT_DOUBLE_EQ(collection::beta::New(s, b, item, js, jp).GetCorrectionPoint().point, 0);
}

}  // namespace

}  // namespace unit_beta
