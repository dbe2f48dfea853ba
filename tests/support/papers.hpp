/*
 * Make fills one question for a type number and AllTypes runs it for 1 to 16 with a shared bank
 * and start time. The common fields are set first, then a switch adds the option rows of that type
 * through one local helper, which copies the question's id into each row. Ids and texts depend on
 * the type number alone, so a test can name any piece without looking it up.
 */
#pragma once
// One question of each of the sixteen types with its stored option rows, in
// the stored forms the question bank writes. Every piece of a key that must
// never reach a participant carries the marker "SECRET" in its text, so a
// presentation can be searched for it; relations that are made of ids
// (pairings, positions, groups, pointer labels) are checked structurally.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"
#include "domain/soal_form.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace qvtest::papers {

struct Question {
  domain::Soal soal;
  std::vector<domain::JawabanSoal> options;
};

// Id(5, "L0") gives "t5-L0". The type prefix keeps ids apart between types, but the bank is not
// part of them, so two sets made for different banks carry the same ids.
inline std::string Id(int type, const std::string& what) { return "t" + std::to_string(type) + "-" + what; }

inline Question Make(int type, const std::string& bank, util::Time base) {
  using util::Json;
  Question q;
  q.soal.id = Id(type, "q");
  q.soal.banksoal_id = bank;
  q.soal.tipe_soal = type;
  q.soal.pertanyaan = "<p>Question " + std::to_string(type) + " <img src=\"{{.BaseURL}}/wormhole/x.png\"></p>";
  // Type 3 is created 3 ms after base, so sorting by time gives the same order as sorting by
  // sequence.
  q.soal.created_at = base + std::chrono::milliseconds(type);
  q.soal.sequence = type;
  int n = 0;
  // Needs q.soal.id to be set already, since each row copies it. The counter n spaces rows 10
  // microseconds apart: the second row of type 5 lies at base + 5 ms + 20 us. With at most four
  // rows a question, they all come before the next question's time.
  auto opt = [&](const std::string& id, const std::string& text, bool correct = false) {
    domain::JawabanSoal o;
    o.id = id;
    o.soal_id = q.soal.id;
    o.text_jawaban = text;
    o.correct = correct;
    // Set on every row whatever its type, so a presentation that copies this field is caught by
    // the text search.
    o.label_mark = "SECRET-LABEL";
    o.created_at = base + std::chrono::milliseconds(type) + std::chrono::microseconds(10 * ++n);
    q.options.push_back(std::move(o));
  };
  switch (type) {
    case 1:
    case 3:
    case 4:
    case 15:
      // Four types share these rows. Type 4 alone has two correct rows, a and c; the others have
      // only a.
      opt(Id(type, "a"), "<b>A {{.BaseURL}}</b>", true);
      opt(Id(type, "b"), "<b>B</b>");
      opt(Id(type, "c"), "<b>C</b>", type == 4);
      if (type == 3) q.soal.supports = R"({"LISTENING_AUDIO":"audio/a.mp3","DIRECTION_AUDIO":"dir.mp3"})";
      break;
    case 2:
      // This type stores no option rows: its reference answer sits in supports, beside two audio
      // entries that carry no marker.
      q.soal.supports = R"({"REF_ESAY":"SECRET-REFERENCE","DIRECTION_AUDIO":"d.mp3","LISTENING_AUDIO":"l.mp3"})";
      q.soal.paper_answer = true;
      break;
    case 5:
    case 10:
      for (int i = 0; i < 3; ++i)
        opt(Id(type, "p" + std::to_string(i)),
            domain::WritePair({Id(type, "L" + std::to_string(i)), "left " + std::to_string(i)},
                              {Id(type, "R" + std::to_string(i)), "right " + std::to_string(i)}));
      // A right side without a left one, so type 10 has four rows and three pairs.
      if (type == 10) opt(Id(type, "x"), domain::WriteDistractor({Id(type, "RX"), "extra"}));
      break;
    case 6:
      opt(Id(type, "a"), domain::WriteAnswers(std::vector<std::string>{"SECRET-SHORT", "SECRET-OTHER"}));
      break;
    case 7:
      opt(Id(type, "a"), domain::WriteOrdering({{Id(type, "i0"), "first"},
                                               {Id(type, "i1"), "second"},
                                               {Id(type, "i2"), "third"},
                                               {Id(type, "i3"), "fourth"}}));
      break;
    case 8:
      opt(Id(type, "a"), domain::WriteStatements(std::vector<domain::IdTextRightData>{
                             {Id(type, "s0"), "sky is blue", "Y"}, {Id(type, "s1"), "fire is cold", "N"}}));
      break;
    case 9:
      opt(Id(type, "a"),
          domain::WriteIdTextList(std::vector<domain::IdTextData>{{Id(type, "s0"), "agree?"}, {Id(type, "s1"), "b"}}));
      break;
    case 11:
    case 12: {
      domain::FillableData m;
      m.x_size = 3;
      m.y_size = 3;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          // Row 0 and column 0 are heads, which leaves 5 open cells and 4 to fill in. The four
          // share one marked id as well as a marked text, so a leak of either is found.
          bool fill = r > 0 && c > 0;
          m.data[domain::MatrixKey(r, c)] = {fill ? "SECRET-CELLID" : Id(type, "c" + domain::MatrixKey(r, c)),
                                             fill ? "SECRET-CELL" : "head " + domain::MatrixKey(r, c), fill};
        }
      opt(Id(type, "a"), domain::WriteFillable(m));
      break;
    }
    case 13: {
      // The keys of header and groups differ on purpose: "1" has a header and no members, "7" has
      // a member and no header. Only "0" and "2" appear on both sides.
      domain::FillDestaHeadGroup g;
      g.header = {{"0", "Fruits"}, {"1", "Empty"}, {"2", "Animals"}};
      g.groups = {{"0", {{Id(type, "apple"), "apple"}, {Id(type, "pear"), "pear"}}},
                  {"2", {{Id(type, "cat"), "cat"}}},
                  {"7", {{Id(type, "stray"), "SECRET-STRAY"}}}};
      opt(Id(type, "a"), domain::WriteGrouping(g));
      break;
    }
    case 14:
      // The sentence is cut into five pieces in reading order, and the flag is true for the two
      // words taken out, "cat" and "mat".
      opt(Id(type, "a"), domain::WriteBlanks({{Id(type, "w0"), "The", false},
                                             {Id(type, "b1"), "cat", true},
                                             {Id(type, "w2"), "sat on the", false},
                                             {Id(type, "b3"), "mat", true},
                                             {Id(type, "w4"), ".", false}}));
      break;
    case 16:
      // Replaces the general question text set above, because this type stores a title and a
      // picture together in that field.
      q.soal.pertanyaan = domain::WriteTipeSoal16Question({"Label it", "{{.BaseURL}}/wormhole/pic.png"});
      // The two pointers lie at (10.5, 20) and (21, 40). Each repeats its own row id inside the
      // stored text, next to a separate pair id.
      for (int i = 0; i < 2; ++i)
        opt(Id(type, "o" + std::to_string(i)),
            domain::WritePointer({10.5 * (i + 1), 20.0 * (i + 1), Id(type, "pair" + std::to_string(i)),
                                  Id(type, "o" + std::to_string(i)), "label " + std::to_string(i)}));
      break;
  }
  return q;
}

// The default time is read once per call, so all sixteen questions are offset from the same base.
inline std::vector<Question> AllTypes(const std::string& bank, util::Time base = util::Now()) {
  std::vector<Question> out;
  for (int t = 1; t <= 16; ++t) out.push_back(Make(t, bank, base));
  return out;
}

}  // namespace qvtest::papers
