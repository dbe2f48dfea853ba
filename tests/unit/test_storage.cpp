/*
 * Runs the storage helper against a temporary folder and checks both its answer and what ends up
 * on disk. Small pictures are encoded in memory, passed in as raw bytes or as a base64 data URL,
 * and the stored file is read back and decoded. Refusals are matched by error text and by the
 * absence of files. The fixture owns the folder and the config; tests that need other limits
 * change the config first and then build the helper, and the last test also drives the helper's
 * decode budget by hand.
 */
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "domain/errors.hpp"
#include "helper/storage.hpp"
#include "support/pictures.hpp"
#include "util/base64.hpp"

namespace unit_storage {

namespace fs = std::filesystem;

namespace {

// The stb writers may hand over their output in several pieces, so each call appends; ctx must
// point to the std::string that collects them.
void Append(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A 4x3 RGB picture encoded as PNG or JPEG.
std::string TinyImage(bool png) {
  unsigned char px[4 * 3 * 3];
  // The largest value is 35 * 7 = 245, so every sample fits in a byte without wrapping.
  for (int i = 0; i < 36; ++i) px[i] = static_cast<unsigned char>(i * 7);
  std::string out;
  // The last argument differs between the two writers: PNG takes the row stride, 4 * 3 = 12 bytes,
  // while JPEG takes the quality.
  if (png) stbi_write_png_to_func(&Append, &out, 4, 3, 3, px, 4 * 3);
  else stbi_write_jpg_to_func(&Append, &out, 4, 3, 3, px, 90);
  return out;
}

// A file that can't be opened yields an empty string rather than an error, so callers need a check
// on the content that fails when it is empty.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel processes out of each
    // other's folder. The folder is cleared here as well as in TearDown, since a crashed run may
    // have left one behind under the same name.
    root_ = fs::temp_directory_path() / ("qv-storage-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    cfg_.Storage.Path = root_.string();
    cfg_.Server.ServerAssetURL = "https://cbt.sch.id";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  config::Config cfg_;
  domain::Context ctx_ = domain::Context::Background();
};

// A real PNG whose header claims width x height (the pixels stay 4x3).
std::string PngClaiming(std::uint32_t width, std::uint32_t height) {
  std::string png = TinyImage(true);
  // A PNG starts with 8 signature bytes, then the IHDR chunk's 4-byte length and 4-byte type, so
  // width sits at offsets 16 to 19 and height at 20 to 23, highest byte first. 8000 becomes 00 00
  // 1f 40. The chunk checksum is left as it was, so a test using this expects the size to be
  // refused before the checksum matters.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xff);
    png[20 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xff);
  }
  return png;
}

}  // namespace

TEST_F(StorageTest, StoresPngAndJpegAsPng) {
  helper::StorageHelper h(cfg_);
  struct Case {
    std::string head;
    bool png;
    std::string ext;
  } cases[] = {{"data:image/png;base64,", true, ".png"}, {"data:image/jpeg;base64,", false, ".jpeg"}};
  for (const auto& c : cases) {
    auto r = h.StoreBase64Image(ctx_, "shortcut-icons", c.head + util::Base64Encode(TinyImage(c.png)));
    ASSERT_TRUE(r.ok()) << r.err.Text();
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    EXPECT_EQ(r.value.rfind("shortcut-icons/", 0), 0u) << r.value;
    // The extension follows the declared type even though the content is converted: a JPEG ends up
    // as PNG data under a .jpeg name.
    EXPECT_EQ(r.value.substr(r.value.size() - c.ext.size()), c.ext);
    auto bytes = ReadFile(root_ / r.value);
    ASSERT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));  // always PNG data
    int w = 0, hgt = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                        &w, &hgt, &n, 0);
    ASSERT_NE(px, nullptr);
    stbi_image_free(px);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(hgt, 3);
  }
}

TEST_F(StorageTest, RefusesWhatItCannotStore) {
  helper::StorageHelper h(cfg_);
  const std::string png = util::Base64Encode(TinyImage(true));
  struct Case {
    const char* name;
    std::string folder, data, want;  // want: the error text, or its start when ending in '*'
  } cases[] = {
      {"gif", "x", "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "invalid image, extension not support"},
      {"jpg alias", "x", "data:image/jpg;base64," + png, "invalid image, extension not support"},
      {"no data-url head", "x", png, "invalid image, base64 invalid cannot read the stream"},
      {"bad base64", "x", "data:image/png;base64,@@@@", "illegal base64 data at input byte*"},
      {"garbage png", "x", "data:image/png;base64," + util::Base64Encode("not a picture at all"), "png: *"},
      {"jpeg named png", "x", "data:image/png;base64," + util::Base64Encode(TinyImage(false)), "png: *"},
      {"truncated png", "x", "data:image/png;base64," + util::Base64Encode(TinyImage(true).substr(0, 30)), "png: *"},
      {"huge declared size", "x", "data:image/png;base64," + util::Base64Encode(PngClaiming(8000, 6000)),
       "invalid image, image dimensions 8000x6000 exceed*"},
      {"parent folder", "../escape", "data:image/png;base64," + png, "invalid storage folder"},
      {"nested parent", "a/../../escape", "data:image/png;base64," + png, "invalid storage folder"},
      {"absolute folder", "/tmp/escape", "data:image/png;base64," + png, "invalid storage folder"},
  };
  for (const auto& c : cases) {
    auto r = h.StoreBase64Image(ctx_, c.folder, c.data);
    ASSERT_FALSE(r.ok()) << c.name;
    // A trailing '*' is cut off and the rest compared as a prefix, for messages whose tail varies.
    // back() needs a non-empty want, which every case has.
    if (c.want.back() == '*')
      EXPECT_EQ(r.err.Text().rfind(c.want.substr(0, c.want.size() - 1), 0), 0u) << c.name << ": " << r.err.Text();
    else
      EXPECT_EQ(r.err.Text(), c.want) << c.name;
  }
  // Both relative escapes, "../escape" and "a/../../escape", would resolve to this path beside the
  // root, so it must not have been created.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape"));
}

// The one check every stored path passes before it is joined to its root.
TEST(InsideStorage, RefusesEveryWayOut) {
  // Dots count only as a whole path component: "a..b/c" passes while "a/../../x" does not. The
  // case with a zero byte passes an explicit length, because a plain C string would end at "a" and
  // test an ordinary name instead.
  const std::pair<std::string, bool> cases[] = {
      {"a/b", true}, {"directory-media-01J/x.png", true}, {"a..b/c", true},
      {"", false}, {"../x", false}, {"a/../../x", false}, {"/etc", false}, {"a\\..\\x", false},
      {std::string("a\0/b", 3), false}, {"./a", false}, {"a/./b", false},
  };
  for (const auto& [rel, inside] : cases) EXPECT_EQ(helper::InsideStorage(rel), inside) << rel;
}

TEST_F(StorageTest, AssetUrls) {
  helper::StorageHelper h(cfg_);
  EXPECT_EQ(h.GetAssetURL("zub-setting/a.png"), "https://cbt.sch.id/wormhole/zub-setting/a.png");
  EXPECT_EQ(h.GetAssetURL(""), "https://cbt.sch.id/wormhole/");
  // Two URLs in one text show that the prefix is stripped at each occurrence, not just the first.
  EXPECT_EQ(h.ReverseAssetPath("<img src=\"https://cbt.sch.id/wormhole/m/a.png\"><img src=\"https://cbt.sch.id/wormhole/m/b.png\">"),
            "<img src=\"m/a.png\"><img src=\"m/b.png\">");
  EXPECT_EQ(h.ReverseAssetPath("plain text"), "plain text");
}

// Images are refused by what they declare before anything decodes them, and
// a refusal leaves no file.
TEST_F(StorageTest, ImagesAreCheckedBeforeDecoding) {
  // The limits are set before the helper is built, so the test doesn't depend on whether the
  // helper copies the config or refers to it.
  cfg_.Storage.ImageMaxBytes = 4096;
  cfg_.Storage.ImageMaxPixels = 100;
  helper::StorageHelper h(cfg_);
  const std::string png = TinyImage(true);  // 4x3
  unsigned char big_px[11 * 10 * 3] = {};
  std::string big;
  stbi_write_png_to_func(&Append, &big, 11, 10, 3, big_px, 11 * 3);  // 110 pixels
  // Each refused case breaks one limit at a time: 11x10 is 110 pixels but few bytes, while the
  // padded PNG is over 4096 bytes but has only 12 pixels.
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // "" when it is stored
  } cases[] = {
      {"small png", png, ""},
      {"small jpeg", TinyImage(false), ""},
      {"too many pixels", big, "exceed 100 pixels"},
      {"too many bytes", png + std::string(5000, '\0'), "larger than 4096 bytes"},
      {"not an image", "GIF89a", "extension not support"},
  };
  for (const auto& c : cases) {
    auto r = h.StoreImage(ctx_, "pics", c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.err.Text();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.err.Text().find(c.error), std::string::npos) << c.name << ": " << r.err.Text();
    // Only refused cases get this far. The same bytes must also be refused when they arrive as a
    // data URL, so neither entry point bypasses the limits.
    auto as_url = h.StoreBase64Image(ctx_, "pics", "data:image/png;base64," + util::Base64Encode(c.bytes));
    EXPECT_FALSE(as_url.ok()) << c.name;
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(root_ / "pics")) files += e.is_regular_file();
  // Two cases were accepted, one file each; the three refused ones were tried through both entry
  // points and must have added nothing.
  EXPECT_EQ(files, 2u);

  // A stored file whose request fails afterwards is removed again.
  auto stored = h.StoreImage(ctx_, "pics", png);
  ASSERT_TRUE(stored.ok());
  { helper::StoredFile guard(h, stored.value); }
  EXPECT_FALSE(fs::exists(root_ / stored.value));
  auto kept = h.StoreImage(ctx_, "pics", png);
  {
    helper::StoredFile guard(h, kept.value);
    // Keep() has to run before the guard leaves its scope, because the destructor is what removes
    // the file. The check below comes after the closing brace so that the destructor has already
    // run.
    guard.Keep();
  }
  EXPECT_TRUE(fs::exists(root_ / kept.value));
}

// A picture is stored at 8 bits per channel with the pixels an independent
// decoder reads from it: a 16-bit PNG narrowed row by row, an interlaced
// palette with transparency, a progressive JPEG gathered whole.
TEST_F(StorageTest, StoresEveryPictureAtEightBits) {
  helper::StorageHelper h(cfg_);
  namespace pics = qvtest::pictures;
  struct Case {
    const char* name;
    std::string bytes;
    int channels;
    int tolerance;  // JPEG: two decoders round differently
  } cases[] = {
      {"16-bit RGBA", pics::Png({"", 300, 200, 6, 16}), 4, 0},
      {"interlaced palette, tRNS", pics::Png({"", 300, 200, 3, 4, true, true}), 4, 0},
      {"progressive jpeg", pics::Jpeg({"", 300, 200, 3, true}), 3, 8},
  };
  for (const auto& c : cases) {
    auto r = h.StoreImage(ctx_, "pics", c.bytes);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err.Text();
    const std::string stored = ReadFile(root_ / r.value);
    EXPECT_EQ(stbi_is_16_bit_from_memory(reinterpret_cast<const stbi_uc*>(stored.data()), static_cast<int>(stored.size())), 0)
        << c.name;
    // The source and the stored file go through the same decoder with the same channel count, so
    // samples at equal indexes can be compared.
    auto want = pics::Stb(c.bytes, c.channels), got = pics::Stb(stored, c.channels);
    EXPECT_EQ(got.w, 300u) << c.name;
    // This must stop the test on a mismatch, since the loop below indexes both buffers by the
    // length of want.
    ASSERT_EQ(got.data.size(), want.data.size()) << c.name;
    int most = 0;
    // Keeps the largest single difference, so one bad sample can't be hidden by an average.
    for (std::size_t i = 0; i < want.data.size(); ++i) most = std::max(most, std::abs(want.data[i] - got.data[i]));
    EXPECT_LE(most, c.tolerance) << c.name;
  }
}

// Decodes share the decode budget: a picture larger than all of it is
// refused at once, one that finds no room before its deadline is refused as
// busy, and neither leaves a file.
TEST_F(StorageTest, DecodesWaitForTheBudgetOrAreRefused) {
  namespace pics = qvtest::pictures;
  const std::string small = pics::Png({"", 100, 100, 2, 8});
  // The budget of 1 << 20 is 1048576 bytes. The first picture needs 1024 * 1024 * 4 = 4194304 for
  // its pixels alone. The second has only 100x100 pixels, which would fit, and is refused for what
  // the decoding itself takes.
  struct Case {
    const char* name;
    long long budget;
    std::string bytes, error;
  } at_once[] = {
      {"pixels past the budget", 1 << 20, pics::Png({"", 1024, 1024, 6, 8, false, false, true}),
       "invalid image, image of 1024x1024 decodes to 4194304 bytes, more than the 1048576 bytes the server decodes "
       "at once"},
      {"decoder past the budget", 1 << 20, small, "invalid image, decoding it takes *"},
  };
  for (const auto& c : at_once) {
    cfg_.Storage.ImageDecodeMemory = c.budget;
    helper::StorageHelper h(cfg_);
    auto r = h.StoreImage(ctx_, "pics", c.bytes);  // without a deadline: a wait would never end
    ASSERT_FALSE(r.ok()) << c.name;
    if (c.error.back() == '*')
      EXPECT_EQ(r.err.Text().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.name << ": " << r.err.Text();
    else
      EXPECT_EQ(r.err.Text(), c.error) << c.name;
  }

  cfg_.Storage.ImageDecodeMemory = 64 << 20;
  helper::StorageHelper h(cfg_);
  // Holding the whole budget leaves no room for any decode, so the next store has to wait for as
  // long as this hold lives.
  auto all = h.Budget().Take({h.Budget().Total(), 0.001, false});
  ASSERT_TRUE(all.Held());
  // A timeout of zero has already run out, so the wait ends as busy at once instead of blocking
  // the test.
  const auto late = ctx_.WithTimeout(std::chrono::milliseconds(0));
  auto busy = h.StoreBase64Image(late, "pics", "data:image/png;base64," + util::Base64Encode(small));
  ASSERT_FALSE(busy.ok());
  EXPECT_TRUE(busy.err.Is(domain::ErrPhotoBusy)) << busy.err.Text();
  // Either no folder or an empty one is accepted. The exists check comes first because is_empty
  // throws on a missing path.
  EXPECT_FALSE(fs::exists(root_ / "pics") && !fs::is_empty(root_ / "pics"));
  // Assigning an empty hold gives the taken share back. The same expired context then succeeds,
  // which shows that the deadline matters only when a decode has to wait for room.
  all = helper::ImageBudget::Hold();
  EXPECT_TRUE(h.StoreBase64Image(late, "pics", "data:image/png;base64," + util::Base64Encode(small)).ok());
  // Zero here means the successful store has also returned its share; a leak would slowly starve
  // later decodes.
  EXPECT_EQ(h.Budget().InUse(), 0u);
}

}  // namespace unit_storage
