// Pictures read at the cost of their rows: headers read before decoding, the
// row reader against an independent decoder for every PNG and JPEG kind (at
// widths where the library's share of the reservation is tight), the PNG
// writer, and the order and admission of decodes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "helper/document.hpp"
#include "helper/image.hpp"
#include "helper/image_budget.hpp"
#include "support/harness.hpp"
#include "support/pictures.hpp"

namespace unit_image {

namespace {

using helper::ImageHeader;

using qvtest::pictures::JpegShape;
using qvtest::pictures::Pixels;
using qvtest::pictures::PngShape;
using qvtest::pictures::Stb;
using qvtest::pictures::Jpeg;
using qvtest::pictures::Png;

// Every row through the reader.
Pixels ReadAll(std::string_view bytes, helper::ImageReadOptions options = {}) {
  auto header = helper::ReadImageHeader(bytes);
  EXPECT_TRUE(header.ok()) << header.err.Text();
  if (!header.ok()) return {};
  auto reader = helper::ImageReader::Open(bytes, header.value, options);
  EXPECT_TRUE(reader.ok()) << reader.err.Text();
  if (!reader.ok()) return {};
  auto& r = *reader.value;
  Pixels p{r.Width(), r.Height(), r.Channels(), {}};
  p.data.resize(std::size_t{p.w} * p.h * p.channels);
  for (std::uint32_t y = 0; y < p.h; ++y) {
    auto err = r.ReadRow(p.data.data() + std::size_t{y} * p.w * p.channels);
    EXPECT_FALSE(err) << "row " << y << ": " << err.Text();
    if (err) return {};
  }
  return p;
}

int MaxDifference(const Pixels& a, const Pixels& b) {
  if (a.data.size() != b.data.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) most = std::max(most, std::abs(a.data[i] - b.data[i]));
  return most;
}

std::string Be32(std::uint32_t v) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
  return out;
}
std::string Chunk(const std::string& type, const std::string& data) {
  std::string td = type + data;
  return Be32(static_cast<std::uint32_t>(data.size())) + td +
         Be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()))));
}
// A PNG that only declares itself: header, an image-data chunk of no use.
std::string DeclaredPng(std::uint32_t w, std::uint32_t h, int depth, int color_type, const std::string& extra = "") {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         Chunk("IHDR", Be32(w) + Be32(h) + static_cast<char>(depth) + static_cast<char>(color_type) + std::string(3, '\0')) +
         extra + Chunk("IDAT", "x") + Chunk("IEND", "");
}
// A JPEG that declares a frame (SOF `code`) and a first scan of `in_scan` components.
std::string DeclaredJpeg(unsigned code, int precision, std::uint16_t w, std::uint16_t h, int components, int in_scan) {
  std::string sof{static_cast<char>(precision), static_cast<char>(h >> 8), static_cast<char>(h & 0xff),
                  static_cast<char>(w >> 8), static_cast<char>(w & 0xff), static_cast<char>(components)};
  for (int c = 0; c < components; ++c) sof += {static_cast<char>(c + 1), c == 0 ? '\x22' : '\x11', '\0'};
  std::string sos{static_cast<char>(in_scan)};
  auto seg = [](unsigned m, const std::string& d) {
    return std::string{'\xff', static_cast<char>(m), static_cast<char>((d.size() + 2) >> 8),
                       static_cast<char>((d.size() + 2) & 0xff)} + d;
  };
  return std::string("\xff\xd8", 2) + seg(0xE0, "JFIF") + seg(code, sof) + seg(0xDA, sos);
}

}  // namespace

TEST(ImageHeader, DeclaredSizeIsKnownBeforeDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    ImageHeader::Kind kind;
    std::uint32_t w, h;
    int channels, bytes_per_channel;
    bool whole_frame;
  } cases[] = {
      {"16-bit RGBA", DeclaredPng(4096, 4096, 16, 6), ImageHeader::Kind::kPng, 4096, 4096, 4, 2, false},
      {"grey", DeclaredPng(7, 5, 1, 0), ImageHeader::Kind::kPng, 7, 5, 1, 1, false},
      {"grey, transparent colour", DeclaredPng(7, 5, 8, 0, Chunk("tRNS", std::string(2, '\0'))),
       ImageHeader::Kind::kPng, 7, 5, 2, 1, false},
      {"palette", DeclaredPng(7, 5, 8, 3, Chunk("PLTE", std::string(3, '\0'))), ImageHeader::Kind::kPng, 7, 5, 3, 1, false},
      {"palette with alpha", Png({"", 9, 4, 3, 8, false, true}), ImageHeader::Kind::kPng, 9, 4, 4, 1, false},
      {"interlaced", Png({"", 9, 4, 2, 8, true}), ImageHeader::Kind::kPng, 9, 4, 3, 1, true},
      {"baseline", Jpeg({"", 40, 30, 3}), ImageHeader::Kind::kJpeg, 40, 30, 3, 1, false},
      {"progressive", Jpeg({"", 40, 30, 3, true}), ImageHeader::Kind::kJpeg, 40, 30, 3, 1, true},
      {"one scan per component", Jpeg({"", 40, 30, 3, false, true}), ImageHeader::Kind::kJpeg, 40, 30, 3, 1, true},
      {"grey jpeg", Jpeg({"", 40, 30, 1}), ImageHeader::Kind::kJpeg, 40, 30, 1, 1, false},
      {"gif", std::string("GIF89a\x2c\x01\xc8\x00", 10), ImageHeader::Kind::kGif, 300, 200, 4, 1, false},
  };
  for (const auto& c : cases) {
    auto h = helper::ReadImageHeader(c.bytes);
    ASSERT_TRUE(h.ok()) << c.name << ": " << h.err.Text();
    EXPECT_EQ(h.value.kind, c.kind) << c.name;
    EXPECT_EQ(h.value.width, c.w) << c.name;
    EXPECT_EQ(h.value.height, c.h) << c.name;
    EXPECT_EQ(h.value.channels, c.channels) << c.name;
    EXPECT_EQ(h.value.bytes_per_channel, c.bytes_per_channel) << c.name;
    EXPECT_EQ(h.value.whole_frame, c.whole_frame) << c.name;
  }
  EXPECT_EQ(helper::ReadImageHeader(cases[0].bytes).value.DecodedBytes(), 128ull << 20);
}

TEST(ImageHeader, RefusesHeadersThatDoNotHold) {
  const std::string png = DeclaredPng(8, 8, 8, 2);
  struct Case {
    const char* name;
    std::string bytes, error;
  } cases[] = {
      {"not a picture", "hello", "invalid image, extension not support"},
      {"truncated header", png.substr(0, 20), "png: invalid format: missing IHDR chunk"},
      {"zero width", DeclaredPng(0, 8, 8, 2), "png: invalid format: invalid dimensions"},
      {"width past 2^31", DeclaredPng(0x80000000u, 1, 8, 2), "png: invalid format: invalid dimensions"},
      {"4-bit colour", DeclaredPng(8, 8, 4, 2), "png: invalid format: invalid bit depth"},
      {"colour type 5", DeclaredPng(8, 8, 8, 5), "png: invalid format: invalid color type"},
      {"12-bit jpeg", DeclaredJpeg(0xC1, 12, 8, 8, 3, 3), "jpeg: invalid format: only 8-bit JPEG is supported"},
      {"lossless jpeg", DeclaredJpeg(0xC3, 8, 8, 8, 3, 3), "jpeg: invalid format: unsupported JPEG process"},
      {"two components", DeclaredJpeg(0xC0, 8, 8, 8, 2, 2), "jpeg: invalid format: unsupported number of components"},
      {"height from a later marker", DeclaredJpeg(0xC0, 8, 8, 0, 3, 3), "jpeg: invalid format: invalid dimensions"},
      {"no scan", std::string("\xff\xd8\xff\xd9", 4), "jpeg: invalid format: no scan found"},
      {"truncated gif", "GIF89a\x01", "gif: invalid format: truncated header"},
  };
  for (const auto& c : cases) {
    auto h = helper::ReadImageHeader(c.bytes);
    ASSERT_FALSE(h.ok()) << c.name;
    EXPECT_EQ(h.err.Text(), c.error) << c.name;
  }
}

TEST(ImageHeader, CapsRefuseByPixelsAndByDecodedBytes) {
  auto h = helper::ReadImageHeader(DeclaredPng(4096, 4096, 16, 6)).value;
  EXPECT_FALSE(helper::CheckImageHeader(h, {30'000'000, 256ull << 20}));
  EXPECT_EQ(helper::CheckImageHeader(h, {1'000'000, 256ull << 20}).Text(),
            "invalid image, image dimensions 4096x4096 exceed 1000000 pixels");
  // The same sides at 8 bits fit where 16 do not.
  EXPECT_EQ(helper::CheckImageHeader(h, {30'000'000, 64ull << 20}).Text(),
            "invalid image, image of 4096x4096 decodes to 134217728 bytes, more than the 67108864 bytes the server "
            "decodes at once");
  h.bytes_per_channel = 1;
  EXPECT_FALSE(helper::CheckImageHeader(h, {30'000'000, 64ull << 20}));
}

// Every PNG kind reads as stb reads it at 8 bits, within what it reserved:
// the library refuses to allocate past the reader's cost, so a reservation
// too small for a kind or a width fails here.
TEST(ImageReader, EveryPngKindReadsAtEightBits) {
  const PngShape shapes[] = {
      {"grey 1-bit", 37, 9, 0, 1},      {"grey 4-bit", 37, 9, 0, 4},
      {"grey 8-bit", 37, 9, 0, 8},      {"grey 16-bit", 37, 9, 0, 16},
      {"grey 8-bit, tRNS", 37, 9, 0, 8, false, true},
      {"grey 16-bit, tRNS", 37, 9, 0, 16, false, true},
      {"grey+alpha 8-bit", 37, 9, 4, 8}, {"grey+alpha 16-bit", 37, 9, 4, 16},
      {"rgb 8-bit", 37, 9, 2, 8},       {"rgb 16-bit", 37, 9, 2, 16},
      {"rgb 8-bit, tRNS", 37, 9, 2, 8, false, true},
      {"palette 2-bit", 37, 9, 3, 2},   {"palette 8-bit, tRNS", 37, 9, 3, 8, false, true},
      {"rgba 8-bit", 37, 9, 6, 8},      {"rgba 16-bit", 37, 9, 6, 16},
      {"rgba 16-bit, interlaced", 37, 9, 6, 16, true},
      {"grey 16-bit, interlaced", 37, 9, 0, 16, true},
      {"palette 4-bit, interlaced", 37, 9, 3, 4, true},
      {"wide rgba 16-bit", 16384, 2, 6, 16},
      {"wide grey 1-bit", 30000, 2, 0, 1},
      {"tall interlaced", 1, 3000, 2, 8, true},
      {"one pixel", 1, 1, 6, 16},
  };
  for (const auto& s : shapes) {
    const std::string png = Png(s);
    auto header = helper::ReadImageHeader(png);
    ASSERT_TRUE(header.ok()) << s.name << ": " << header.err.Text();
    Pixels got = ReadAll(png);
    ASSERT_EQ(got.channels, header.value.channels) << s.name;
    EXPECT_EQ(MaxDifference(got, Stb(png, got.channels)), 0) << s.name;
    // Luminance weighed a little differently.
    EXPECT_LE(MaxDifference(ReadAll(png, {true}), Stb(png, 1)), 2) << s.name;
  }
}

TEST(ImageReader, JpegsReadAsAnotherDecoderReadsThem) {
  const JpegShape shapes[] = {
      {"grey", 61, 35, 1},
      {"colour", 61, 35, 3},
      {"colour, progressive", 61, 35, 3, true},
      {"colour, a scan per component", 61, 35, 3, false, true},
      {"cmyk", 61, 35, 4},
      {"wide colour, progressive", 9000, 16, 3, true},
  };
  for (const auto& s : shapes) {
    const std::string jpeg = Jpeg(s);
    Pixels got = ReadAll(jpeg);
    ASSERT_EQ(got.channels, s.components == 1 ? 1 : 3) << s.name;
    // Two decoders round and smooth chroma a little differently.
    EXPECT_LE(MaxDifference(got, Stb(jpeg, got.channels)), 8) << s.name;
    Pixels grey = ReadAll(jpeg, {true});
    Pixels luma = Stb(jpeg, 1);
    EXPECT_LE(MaxDifference(grey, luma), 8) << s.name;
  }
}

TEST(ImageReader, RefusesWhatCostsMoreThanItsSize) {
  // Its rows cost what any JPEG's do, its reading many times more.
  const std::string many = Jpeg({"", 32, 32, 3, false, false, true});

  // A header that another reading contradicts is not trusted for its cost.
  std::string swapped = Png({"", 20, 20, 2, 8});
  auto header = helper::ReadImageHeader(swapped).value;
  header.width = 10;

  auto opened = helper::ImageReader::Open(many, helper::ReadImageHeader(many).value);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.err.Text(), "jpeg: invalid format: more than 100 scans");
  auto contradicted = helper::ImageReader::Open(swapped, header);
  ASSERT_FALSE(contradicted.ok());
  EXPECT_EQ(contradicted.err.Text(), "png: invalid format: header read two ways");
  // A truncated picture fails on the row where its data ends.
  const std::string png = Png({"", 64, 64, 2, 8});
  const std::string cut = png.substr(0, png.size() / 2);
  auto reader = helper::ImageReader::Open(cut, helper::ReadImageHeader(cut).value);
  domain::Error failed = reader.err;
  std::vector<unsigned char> row(64 * 3);
  for (int y = 0; y < 64 && !failed; ++y) failed = reader.value->ReadRow(row.data());
  EXPECT_EQ(failed.Text().rfind("png: invalid format: ", 0), 0u) << failed.Text();
}

// What the writer writes reads back as what it was given, for each channel
// count; its file holds no more than the rows once compressed.
TEST(PngWriter, RowsReadBackAsWritten) {
  for (int channels = 1; channels <= 4; ++channels) {
    const std::uint32_t w = 301, h = 17;
    std::vector<unsigned char> px(std::size_t{w} * h * channels);
    std::mt19937 rng(channels);
    for (auto& b : px) b = static_cast<unsigned char>(rng() % 7 + 100);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
      auto writer = helper::PngWriter::Open(f, w, h, channels);
      ASSERT_TRUE(writer.ok()) << writer.err.Text();
      for (std::uint32_t y = 0; y < h; ++y)
        ASSERT_FALSE(writer.value->WriteRow(px.data() + std::size_t{y} * w * channels));
    }
    std::fflush(f);
    std::string bytes(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    Pixels back = Stb(bytes, channels);
    EXPECT_EQ(back.w, w);
    EXPECT_EQ(back.h, h);
    EXPECT_TRUE(back.data == px) << channels << " channels";
  }
}

// The decode queue driven with fixed work estimates and a clock of the
// test's own: `At(s)` is s seconds after the start.
namespace decode_queue {

using helper::DecodeCost;
using helper::DecodeQueue;
using State = DecodeQueue::State;

const DecodeQueue::Clock::time_point kStart = DecodeQueue::Clock::now();
DecodeQueue::Clock::time_point At(double s) {
  return kStart + std::chrono::duration_cast<DecodeQueue::Clock::duration>(std::chrono::duration<double>(s));
}

DecodeCost Photo(double seconds, std::uint64_t bytes = 1) { return {bytes, seconds, false}; }
DecodeCost Costly(double seconds, std::uint64_t bytes = 1) { return {bytes, seconds, true}; }

// The ids that are running.
std::vector<DecodeQueue::Id> Running(const DecodeQueue& q, const std::vector<DecodeQueue::Id>& ids) {
  std::vector<DecodeQueue::Id> out;
  for (auto id : ids)
    if (q.StateOf(id) == State::kRunning) out.push_back(id);
  return out;
}

}  // namespace decode_queue

// Waiting decodes go by arrival plus eight times their work: a photo passes a
// dearer decode that came a little before it, not one that has waited long
// enough; at the same turn the cheaper goes first.
TEST(DecodeQueue, TurnsFollowArrivalAndWork) {
  using namespace decode_queue;
  DecodeQueue q({100, 2, 64});
  const auto a = q.Add(Photo(1), std::nullopt, At(0)), b = q.Add(Photo(1), std::nullopt, At(0));
  ASSERT_EQ(Running(q, {a, b}).size(), 2u);
  const auto dear = q.Add(Photo(1), std::nullopt, At(0));         // turn 8
  const auto photo = q.Add(Photo(0.1), std::nullopt, At(1));      // turn 1.8
  const auto late = q.Add(Photo(0.1), std::nullopt, At(7.5));     // turn 8.3
  const auto same_turn = q.Add(Photo(0.5), std::nullopt, At(4));  // turn 8, cheaper
  EXPECT_EQ(q.Waiting(), 4u);
  std::vector<DecodeQueue::Id> started;
  for (auto done : {a, b, photo, same_turn, dear}) {
    q.Remove(done, At(8));
    for (auto id : {dear, photo, late, same_turn})
      if (q.StateOf(id) == State::kRunning && std::find(started.begin(), started.end(), id) == started.end())
        started.push_back(id);
  }
  EXPECT_EQ(started, (std::vector<DecodeQueue::Id>{photo, same_turn, dear, late}));
}

// Costly decodes together hold at most half the places and half the memory,
// one of them a quarter; photos take what is left, and a costly decode held
// back by its kind's share holds no photo back.
TEST(DecodeQueue, PhotosKeepAShareCostlyDecodesCannotTake) {
  using namespace decode_queue;
  struct Case {
    const char* name;
    DecodeQueue::Limits limits;
    DecodeCost costly;
    std::size_t costly_running;
  } cases[] = {
      {"places", {100, 4, 64}, Costly(1, 10), 2},
      {"memory", {100, 8, 64}, Costly(1, 25), 2},
      {"two places", {100, 2, 64}, Costly(1, 10), 1},
  };
  for (const auto& c : cases) {
    DecodeQueue q(c.limits);
    std::vector<DecodeQueue::Id> costly;
    for (int i = 0; i < 6; ++i) costly.push_back(q.Add(c.costly, std::nullopt, At(0)));
    EXPECT_EQ(Running(q, costly).size(), c.costly_running) << c.name;
    // Photos that come after them run at once, up to every place left.
    std::vector<DecodeQueue::Id> photos;
    for (std::size_t i = c.costly_running; i < c.limits.places; ++i)
      photos.push_back(q.Add(Photo(1), std::nullopt, At(1)));
    EXPECT_EQ(Running(q, photos).size(), photos.size()) << c.name;
    // A costly decode that ends gives its place to the next costly one.
    q.Remove(costly[0], At(1));
    EXPECT_EQ(Running(q, costly).size(), c.costly_running) << c.name;
  }
  DecodeQueue q({100, 4, 64});
  EXPECT_EQ(q.MostBytes(true), 25u);
  EXPECT_EQ(q.StateOf(q.Add(Costly(1, 26), std::nullopt, At(0))), State::kRefused);
  EXPECT_EQ(q.StateOf(q.Add(Photo(1, 101), std::nullopt, At(0))), State::kRefused);
  EXPECT_EQ(q.StateOf(q.Add(Photo(1, 100), std::nullopt, At(0))), State::kRunning);
}

// A decode that needs more memory than is free is not passed by smaller
// ones behind it for ever: the memory that frees is its own.
TEST(DecodeQueue, ALargeDecodeIsNotPassedForEver) {
  using namespace decode_queue;
  DecodeQueue q({100, 4, 64});
  const auto held = q.Add(Photo(1, 60), std::nullopt, At(0));
  const auto large = q.Add(Photo(1, 60), std::nullopt, At(0));
  const auto small = q.Add(Photo(1, 10), std::nullopt, At(0));
  EXPECT_EQ(q.StateOf(held), State::kRunning);
  EXPECT_EQ(q.StateOf(large), State::kWaiting);
  EXPECT_EQ(q.StateOf(small), State::kWaiting) << "passed the large decode";
  q.Remove(held, At(1));
  EXPECT_EQ(q.StateOf(large), State::kRunning);
  EXPECT_EQ(q.StateOf(small), State::kRunning);
  EXPECT_EQ(q.InUse(), 70u);
}

// A decode waits while the work ahead of it leaves time to do it before its
// deadline, however many wait, and is refused at once when it does not, or
// when the decodes running and waiting reach their bound.
TEST(DecodeQueue, WaitsWhileItCanBeDoneInTime) {
  using namespace decode_queue;
  // Two places, a second each, due three seconds from now: two run, four
  // wait (starting after one and two seconds), the seventh could not end in time.
  DecodeQueue q({1000, 2, 64});
  std::vector<DecodeQueue::Id> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(q.Add(Photo(1), At(3), At(0)));
  std::vector<State> want = {State::kRunning, State::kRunning, State::kWaiting, State::kWaiting,
                             State::kWaiting, State::kWaiting, State::kRefused};
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(q.StateOf(ids[i]), want[i]) << i;
  EXPECT_EQ(q.LatestStart(ids[5]), At(2));
  // Without a deadline a decode waits as long as it takes.
  EXPECT_EQ(q.StateOf(q.Add(Photo(1), std::nullopt, At(0))), State::kWaiting);

  // A cheap decode that comes before waiting ones in the order pushes the
  // last of them past its deadline: that one is refused, not kept waiting.
  const auto photo = q.Add(Photo(0.5), At(15), At(0));
  EXPECT_EQ(q.StateOf(photo), State::kWaiting);
  EXPECT_EQ(q.StateOf(ids[5]), State::kRefused);
  EXPECT_EQ(q.StateOf(ids[4]), State::kWaiting);

  // The bound on decodes running and waiting refuses whatever the time left.
  DecodeQueue few({1000, 2, 5});
  for (int i = 0; i < 5; ++i) EXPECT_NE(few.StateOf(few.Add(Photo(1), At(60), At(0))), State::kRefused) << i;
  EXPECT_EQ(few.StateOf(few.Add(Photo(0.01), At(60), At(0))), State::kRefused);
}

// The estimates are taken at the pace this machine shows: decodes that take
// twice their estimate make the time ahead twice as long.
TEST(DecodeQueue, LearnsThePaceOfTheMachine) {
  using namespace decode_queue;
  DecodeQueue q({1000, 1, 64});
  double t = 0;
  for (int i = 0; i < 5; ++i) {
    const auto id = q.Add(Photo(5), std::nullopt, At(t));
    ASSERT_EQ(q.StateOf(id), State::kRunning);
    t += 10;
    q.Remove(id, At(t));
  }
  EXPECT_NEAR(q.Pace(), 2, 0.05);
  const auto running = q.Add(Photo(1), std::nullopt, At(t));
  ASSERT_EQ(q.StateOf(running), State::kRunning);
  // Two seconds of the running decode and two of its own: 4 s.
  EXPECT_EQ(q.StateOf(q.Add(Photo(1), At(t + 3.9), At(t))), State::kRefused);
  EXPECT_EQ(q.StateOf(q.Add(Photo(1), At(t + 4.1), At(t))), State::kWaiting);
}

// Take waits for the decode's turn on the thread that asks, and gives up
// once the turn could no longer come in time.
TEST(ImageBudget, WaitsForItsTurn) {
  helper::ImageBudget budget({10, 2, 64});
  auto all = budget.Take({10, 0.001, false});
  ASSERT_TRUE(all.Held());
  EXPECT_EQ(budget.InUse(), 10u);
  // A caller whose deadline has passed does not wait.
  EXPECT_FALSE(budget.Take({5, 0.001, false}, std::chrono::steady_clock::now() - std::chrono::seconds(1)).Held());
  EXPECT_EQ(budget.Waiting(), 0u);

  auto five = std::async(std::launch::async, [&] { return budget.Take({5, 0.001, false}).Held(); });
  while (budget.Waiting() < 1) std::this_thread::yield();
  all = helper::ImageBudget::Hold();  // given back
  EXPECT_TRUE(five.get());
  EXPECT_EQ(budget.Waiting(), 0u);
  EXPECT_EQ(budget.InUse(), 0u);  // the hold went with the thread's result
}

// Pictures of imported documents are stored as sent, but their headers are
// held to the pixel cap and to the decode bound at their declared depth.
TEST(DocumentImages, StoredAsSentWithinTheDecodeBound) {
  const auto base = std::filesystem::temp_directory_path() / ("qv-doc-images-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  helper::ImageStore store(base.string(), "bank", 1 << 20);
  struct Case {
    const char* name;
    std::string ext, bytes;
    bool stored;
  } cases[] = {
      {"8-bit RGBA, 640 KB of pixels", ".png", Png({"", 400, 400, 6, 8, false, false, true}), true},
      {"16-bit RGBA, 1.25 MB of pixels", ".png", Png({"", 400, 400, 6, 16, false, false, true}), false},
      {"gif past the pixel cap", ".gif", std::string("GIF89a\x28\x23\x28\x23", 10) + std::string(20, '\0'), false},
  };
  for (const auto& c : cases) {
    auto r = store.Store(c.ext, c.bytes, c.name);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err.Text();
    EXPECT_EQ(!r.value.empty(), c.stored) << c.name;
    if (c.stored) EXPECT_EQ(qvtest::ReadFile((base / r.value).string()), c.bytes) << c.name;
  }
  std::filesystem::remove_all(base);
}

}  // namespace unit_image
