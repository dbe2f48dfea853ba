/*
 * Checks base64 coding, the cipher for database fields and the cipher for backups. The two ciphers
 * fail differently: the field cipher reports altered text or a foreign key and hands the input
 * back, while the backup cipher gives wrong bytes without an error when the key is wrong. Backup
 * text can also be deciphered in pieces through Open, Feed and End, and the last test holds that
 * path to the result of the whole-text call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/base64.hpp"
#include "util/cipher.hpp"

namespace unit_cipher {

namespace {
const std::string kKey = "0123456789abcdef0123456789abcdef";    // 32 bytes, test only
const std::string kOtherKey = "fedcba9876543210fedcba9876543210";
const std::string kBackupKey = "A1B2C3D4E5F60718";                 // 16 upper-case hex characters
}  // namespace

TEST(Base64, EncodeDecodeAndRejects) {
  // Lengths 0 to 6 cover endings with no, one and two padding characters; the last string holds a
  // zero byte and a byte above 127.
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto enc = util::Base64Encode(s);
    auto dec = util::Base64Decode(enc);
    ASSERT_TRUE(dec.ok()) << enc;
    EXPECT_EQ(dec.value, s);
  }
  EXPECT_EQ(util::Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(util::Base64Encode("fo"), "Zm8=");
  // In turn: padding missing, a stray character, data after padding, too much padding, a space,
  // and two padded texts joined.
  for (const char* bad : {"Zm9", "Zm9v!", "Zm=v", "Z===", "hello world", "Zm8=Zm8="}) {
    auto r = util::Base64Decode(bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.err.Text().find("illegal base64 data at input byte"), std::string::npos) << bad;
  }

  // A text longer than the pieces it is decoded in, in lines of 76: decoded
  // whole, and a bad byte far in is reported where it stands.
  std::string bytes(300000, '\0');
  // The i / 7 term keeps the pattern from repeating every 256 bytes, so a lost or misplaced
  // stretch would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 7);
  const std::string flat = util::Base64Encode(bytes);
  std::string lines;
  for (std::size_t at = 0; at < flat.size(); at += 76) lines += flat.substr(at, 76) + "\r\n";
  auto whole = util::Base64Decode(lines);
  ASSERT_TRUE(whole.ok()) << whole.err.Text();
  EXPECT_TRUE(whole.value == bytes);
  // Each line takes 78 bytes with its line break, so this is the sixth character of a line. The
  // reported position counts the line breaks: 156005, though only 152005 base64 characters stand
  // before it.
  const std::size_t far = 78 * 2000 + 5;  // inside a line, past two pieces
  lines[far] = '!';
  EXPECT_EQ(util::Base64Decode(lines).err.Text(), "illegal base64 data at input byte " + std::to_string(far));
}

TEST(FieldCipher, RoundTripsAndReturnsInputOnFailure) {
  util::FieldCipher c(kKey);
  for (std::string text : {"", "a", "Soal nomor 1: <b>2 + 2</b> = ?", "ujian \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"}) {
    auto enc = c.EncryptDB(text);
    ASSERT_TRUE(enc.ok());
    auto raw = util::Base64Decode(enc.value);
    ASSERT_TRUE(raw.ok());
    // Sealing adds 28 bytes whatever the length, so even an empty text gives a sealed value that
    // is not empty.
    EXPECT_EQ(raw.value.size(), text.size() + 28);
    auto dec = c.DecryptDB(enc.value);
    ASSERT_TRUE(dec.ok()) << dec.err.Text();
    EXPECT_EQ(dec.value, text);
  }
  // The same text seals differently each time, so stored values cannot be compared to find equal
  // texts.
  EXPECT_NE(c.EncryptDB("same").value, c.EncryptDB("same").value);

  auto sealed = c.EncryptDB("rahasia").value;
  std::string tampered = sealed;
  // The replacement is still a base64 character, so decoding succeeds and the failure has to come
  // from the cipher's own check.
  tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string key, input;
  } cases[] = {
      {"plain word", kKey, "jawaban"},
      {"short base64", kKey, util::Base64Encode("short")},
      {"tampered", kKey, tampered},
      {"foreign key", kOtherKey, sealed},
      {"empty", kKey, ""},
  };
  for (const auto& cs : cases) {
    auto r = util::DecryptDB(cs.key, cs.input);
    EXPECT_FALSE(r.ok()) << cs.name;
    // The value on failure is the input itself, so only the error tells it from a deciphered text.
    EXPECT_EQ(r.value, cs.input) << cs.name;
  }
}

TEST(FieldCipher, KeyComesFromConfig) {
  config::Config cfg;
  cfg.Database.EncryptKey = kKey;
  auto enc = util::FieldCipher::FromConfig(cfg).EncryptDB("x");
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(util::DecryptDB(kKey, enc.value).value, "x");
  EXPECT_FALSE(util::EncryptDB("short key", "x").ok());
}

TEST(BackupCipher, RoundTripsAndErrors) {
  for (std::string msg : std::vector<std::string>{"", "{\"banksoal\":[]}", std::string(1000, 'z') + "\xC3\xA9"}) {
    auto enc = util::EncryptAES(msg, kBackupKey);
    ASSERT_TRUE(enc.ok());
    // The 16 extra bytes are the IV, and the text gets no block padding: an empty message makes 16
    // bytes, or 24 base64 characters.
    EXPECT_EQ(enc.value.size(), util::Base64Encode(std::string(msg.size() + 16, 'x')).size());
    auto dec = util::DecryptAES(kBackupKey, enc.value);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(dec.value, msg);
  }
  EXPECT_NE(util::EncryptAES("m", kBackupKey).value, util::EncryptAES("m", kBackupKey).value);

  auto enc = util::EncryptAES("isi backup", kBackupKey).value;
  auto wrong = util::DecryptAES("0000000000000000", enc);
  ASSERT_TRUE(wrong.ok());  // no integrity check: wrong bytes, no error
  EXPECT_NE(wrong.value, "isi backup");

  struct Case {
    std::string key, input, want;
  } cases[] = {
      {kBackupKey, "", "invalid ciphertext block size"},
      {kBackupKey, util::Base64Encode("fifteen bytes!!"), "invalid ciphertext block size"},
      {kBackupKey, "not base64!", "could not base64 decode: illegal base64 data at input byte 3"},
      {"short", enc, "could not create new cipher: crypto/aes: invalid key size 5"},
  };
  // Positions count from zero, so the space in "not base64!" is byte 3. The fifteen bytes decode
  // well but are one short of an IV.
  for (const auto& cs : cases) {
    auto r = util::DecryptAES(cs.key, cs.input);
    EXPECT_FALSE(r.ok()) << cs.input;
    EXPECT_EQ(r.err.Text(), cs.want);
  }
  EXPECT_EQ(util::EncryptAES("m", "short").err.Text(), "could not create new cipher: crypto/aes: invalid key size 5");
}

// A stored text fed in pieces of any size deciphers to what DecryptAES gives,
// and fails where it fails, with the same text.
TEST(BackupCipher, PieceByPieceAgreesWithTheWholeText) {
  // 311 bytes of text and 16 of IV make 327, a multiple of 3, so this base64 has no padding and
  // cutting its last character removes data.
  const std::string enc = util::EncryptAES(std::string(300, 'q') + "{\"akhir\":1}", kBackupKey).value;
  const std::string inputs[] = {
      enc,
      enc.substr(0, 4) + "\r\n" + enc.substr(4),   // a line break between quartets
      util::EncryptAES("", kBackupKey).value,      // the IV alone
      "",                                          // too short
      util::Base64Encode("fifteen bytes!!"),       // too short, padded
      enc.substr(0, enc.size() - 1),               // stops inside a quartet
      enc.substr(0, 40) + "!" + enc.substr(40),    // a stray character
      util::Base64Encode("sixteen bytes!!!!") + "AAAA",  // data after the padding
      "Zm8==",                                     // padding past the quartet
  };
  for (const auto& input : inputs) {
    auto whole = util::DecryptAES(kBackupKey, input);
    // Sizes 1, 3 and 7 break quartets across calls, 4 and 64 keep to their borders, and 100000
    // passes each input in one call.
    for (std::size_t piece : {1u, 3u, 4u, 7u, 64u, 100000u}) {
      SCOPED_TRACE(input.substr(0, 24) + " in pieces of " + std::to_string(piece));
      util::AESDecryptStream s;
      ASSERT_FALSE(s.Open(kBackupKey));
      std::string plain;
      domain::Error err;
      // An empty input never reaches Feed, so its error must come from End. After a failed Feed,
      // End is not called.
      for (std::size_t at = 0; at < input.size() && !err; at += piece)
        err = s.Feed(std::string_view(input).substr(at, piece), plain);
      if (!err) err = s.End();
      // Equal texts mean that positions count from the start of the input, not of the piece: the
      // "!" at byte 40 is the sixth character of its piece when pieces are 7 long.
      EXPECT_EQ(err.Text(), whole.err.Text());
      // Feed appends to plain, so it is compared only after success; what was appended before an
      // error is not checked.
      if (whole.ok()) {
        EXPECT_EQ(plain, whole.value);
      }
    }
  }
  util::AESDecryptStream s;
  EXPECT_EQ(s.Open("short").Text(), "could not create new cipher: crypto/aes: invalid key size 5");
}

}  // namespace unit_cipher
