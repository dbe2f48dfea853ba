/*
 * Writes enciphered backup archives and reads them back in checked stages. StoreBackup and
 * StoreBanksoalBackup choose the folders and the base of the entry names, then share WritePair,
 * which streams the caller's document through a textWriter and zips the finished text with the
 * walked files. Both CheckBackupArchive forms run Check, which judges the entries by what they
 * declare before it inflates them. StageBackupFiles relies on the indexes, sizes and modes of that
 * check and extracts into a fresh folder; MoveIn then renames the files into place. The order is
 * therefore check, stage, move.
 */
#include "helper/backup_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <set>
#include <streambuf>

#include "domain/errors.hpp"
#include "util/base64.hpp"
#include "util/cipher.hpp"
#include "util/disk.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace helper {
namespace {

namespace fs = std::filesystem;

// Check compares this with an entry's full name, so "storage/backup.zub" counts as an ordinary
// stored file. Changing it makes archives written earlier unreadable, as no document would be
// found in them.
constexpr const char* kDocumentEntry = "backup.zub";
// ExcludedFromBackup spells the same name out as a marker. The two must change together, or a full
// backup would pack its own text and the earlier archives.
constexpr const char* kBackupFolder = "zub-backup";

// Logs under the step's code and hands the same message back as the error. The writing side uses
// it; the reading side returns its errors unlogged.
domain::Error Fail(std::string_view code, const std::string& msg) {
  util::LogWithId(util::LogLevel::Error, msg, code);
  return domain::Error::New(msg);
}

// 128 random bits as hex: stored backups are served publicly, so their names
// must not be guessable.
std::string RandomHex() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return util::NewUUID() + util::NewUUID();
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    // High half first: byte 0xAF becomes "af", so 16 bytes give 32 characters.
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Makes a bank code usable as one part of a file name: "A/B:1" becomes "A_B_1". The cast to
// unsigned keeps UTF-8 bytes from 0x80 up out of the control character test where char is signed.
std::string SafeComponent(std::string_view s) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    out += (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || u < 0x20)
               ? '_'
               : c;
  }
  if (out == "." || out == "..") out = "_";
  return out;
}

// Calls must come in the order Open, Write as often as needed, Close. The destructor only frees
// the cipher context, so without Close the bytes still pending would be missing from the text.
class textWriter final : public BackupTextWriter {
 public:
  ~textWriter() override {
    if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  }
  domain::Error Open(const std::string& path, const std::string& key) {
    // The trial encryption lets a key the cipher helper refuses fail before a file is created. Of
    // the keys that pass, 16 bytes select AES-128, 24 AES-192 and other lengths AES-256.
    if (auto probe = util::EncryptAES("", key); !probe.ok()) return probe.err;
    const EVP_CIPHER* c = key.size() == 16   ? EVP_aes_128_cfb128()
                          : key.size() == 24 ? EVP_aes_192_cfb128()
                                             : EVP_aes_256_cfb128();
    unsigned char iv[16];
    if (RAND_bytes(iv, sizeof iv) != 1) return domain::Error::New("could not encrypt: random source failed");
    ctx_ = EVP_CIPHER_CTX_new();
    if (!ctx_ || EVP_EncryptInit_ex(ctx_, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv) != 1)
      return domain::Error::New("could not encrypt: cipher failed");
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) return domain::Error::New("open " + path + ": " + std::strerror(errno));
    // The IV goes in front of the cipher bytes in the same buffer, so both are encoded as one
    // unbroken base64 text.
    pending_.assign(reinterpret_cast<const char*>(iv), sizeof iv);
    return {};
  }
  domain::Error Write(std::string_view plain) override {
    std::string ct(plain.size(), '\0');
    int n = 0;
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx_, reinterpret_cast<unsigned char*>(ct.data()), &n,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1)
      return domain::Error::New("could not encrypt: cipher failed");
    // CFB works as a stream cipher: 10 bytes in give 10 bytes out, with no padding and no final
    // block to fetch in Close.
    pending_.append(ct.data(), static_cast<std::size_t>(n));
    return Flush(false);
  }
  domain::Error Close() {
    if (auto err = Flush(true)) return err;
    // Closing pushes out what the stream still buffers, so a full disk may show only here; hence
    // the test after it.
    out_.close();
    if (!out_) return domain::Error::New("write backup text: failed");
    return {};
  }

 private:
  // Encodes whole 3-byte groups (all that is left on the last call).
  domain::Error Flush(bool last) {
    // Padding may stand only at the end of the text, so earlier calls encode whole groups. With 16
    // IV bytes and 10 cipher bytes pending, 24 are encoded to 32 characters and 2 wait for the
    // next call.
    std::size_t whole = last ? pending_.size() : pending_.size() / 3 * 3;
    if (whole == 0) return {};
    std::string enc = util::Base64Encode(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    out_.write(enc.data(), static_cast<std::streamsize>(enc.size()));
    if (!out_) return domain::Error::New("write backup text: failed");
    return {};
  }
  EVP_CIPHER_CTX* ctx_ = nullptr;
  std::ofstream out_;
  // IV and cipher bytes not yet encoded; at most two remain after a successful Write.
  std::string pending_;
};

// Files below `dir`, depth-first, each folder's entries in name order.
void Walk(const fs::path& dir, std::vector<fs::path>& out, std::string_view code) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // An error ends the listing of this folder but not the backup: it is logged, and the entries
  // read so far are still used. A missing folder thus adds no files.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) util::LogWithId(util::LogLevel::Info, ec.message(), code);
  // Directory order depends on the file system; sorting gives the same tree the same entry order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (auto& e : entries) {
    if (e.is_symlink(ec)) continue;  // never follow links out of the storage folder
    if (e.is_directory(ec))
      Walk(e.path(), out, code);
    else if (e.is_regular_file(ec))
      out.push_back(e.path());
  }
}

// The log codes of WritePair's steps, one set per kind of backup. The sets below are filled by
// position, so a field added or moved here must be added or moved in both.
struct Codes {
  std::string_view mkdir, write, flush, reopen, create, add_doc, copy_doc, walk, add, open, copy;
};
constexpr Codes kFull{"1732917247", "1732917267", "1732917284", "1732917309", "1732917327", "1732917340",
                      "1732917353", "1732917480", "1732917608", "1732917627", "1732917649"};
constexpr Codes kBank{"1732916870", "1732916897", "1732916913", "1732916926", "1732916944", "1732916966",
                      "1732916983", "1732916484", "1732917006", "1732917031", "1732917063"};

std::string ZipError(zip_t* z) { return zip_error_strerror(zip_get_error(z)); }

domain::Result<std::string> WritePair(const std::string& root, const std::string& key, const std::string& stem,
                                      const BackupDocumentFn& doc, const std::vector<fs::path>& dirs,
                                      const fs::path& name_base, const Codes& codes) {
  const fs::path folder = fs::path(root) / kBackupFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Fail(codes.mkdir, ec.message());
  const std::string name = stem + ".zub";
  const fs::path text = folder / name;
  {
    // The inner block ends the writer before the archive is built, so the text is complete on disk
    // when it is added.
    textWriter w;
    if (auto err = w.Open(text.string(), key)) return Fail(codes.write, err.Text());
    // An error of the caller's callback goes back as it is, without a log line from here.
    if (auto err = doc(w)) return err;
    if (auto err = w.Close()) return Fail(codes.flush, err.Text());
  }
  const fs::path archive = folder / (name + ".zip");
  int zerr = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string msg = zip_error_strerror(&e);
    zip_error_fini(&e);
    return Fail(codes.create, msg);
  }
  auto add = [&](const fs::path& file, const std::string& entry, std::string_view add_code,
                 std::string_view open_code) -> domain::Error {
    // Offset 0 and length -1 take the whole file. libzip reads it only in zip_close, so the files
    // must stay in place until then.
    zip_source_t* src = zip_source_file(z, file.c_str(), 0, -1);
    if (!src) return Fail(open_code, ZipError(z));
    // A file reached twice, say through the folders a and a/b, replaces its first entry instead of
    // failing as a duplicate.
    zip_int64_t idx = zip_file_add(z, entry.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it must be
      // freed here.
      zip_source_free(src);
      return Fail(add_code, ZipError(z));
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    return {};
  };
  if (auto err = add(text, kDocumentEntry, codes.add_doc, codes.reopen)) {
    zip_discard(z);
    return err;
  }
  for (const auto& dir : dirs) {
    std::vector<fs::path> files;
    Walk(dir, files, codes.walk);
    for (const auto& f : files) {
      // For root /srv/storage the exclusion test sees "a/b.png". The entry name is relative to
      // name_base instead: "storage/a/b.png" in a full backup, "a/b.png" in a bank's.
      std::string rel = f.lexically_relative(root).generic_string();
      if (ExcludedFromBackup(rel)) continue;
      if (auto err = add(f, f.lexically_relative(name_base).generic_string(), codes.add, codes.open)) {
        zip_discard(z);
        return err;
      }
    }
  }
  // The archive is actually written here, so read errors of the added files also surface at this
  // point. A failed close leaves the handle open, which is why it is discarded.
  if (zip_close(z) != 0) {
    std::string msg = ZipError(z);
    zip_discard(z);
    return Fail(codes.copy, msg);
  }
  return std::string(kBackupFolder) + "/" + name + ".zip";
}

bool Absolute(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  // Any second character ":" counts, so "C:\x" and "c:x" are both absolute while "c" is not.
  return name.size() >= 2 && name[1] == ':';  // a drive letter
}

domain::Error HoldsMore(const std::string& name, std::uint64_t declared) {
  return domain::Error::New("backup archive: entry " + name + " holds more than the " + std::to_string(declared) +
                            " bytes it declares");
}

// Reads one entry to its end without keeping it: a damaged entry (bad
// checksum, truncated data) or one holding more than it declares fails.
domain::Error ReadThrough(zip_t* z, zip_uint64_t i, const std::string& name, std::uint64_t declared,
                          std::vector<char>& buf) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return domain::Error::New("backup archive: " + ZipError(z));
  std::uint64_t total = 0;
  zip_int64_t got = 0;
  domain::Error err;
  while ((got = zip_fread(f, buf.data(), buf.size())) > 0) {
    total += static_cast<std::uint64_t>(got);
    // Stops at the first block beyond the declared size instead of inflating the rest. With 100000
    // bytes declared, a second full block brings the total to 131072 and ends the loop.
    if (total > declared) {
      err = HoldsMore(name, declared);
      break;
    }
  }
  if (!err && got < 0) err = domain::Error::New(std::string("backup archive: ") + zip_error_strerror(zip_file_get_error(f)));
  zip_fclose(f);
  return err;
}

// The document entry as a stream of plain JSON text: inflated, base64-decoded
// and deciphered piece by piece as the parser asks, so the text is never held.
class DocumentBuf final : public std::streambuf {
 public:
  // The zip file and the decrypt stream are borrowed: both must outlive this buffer, and the
  // caller closes the file.
  DocumentBuf(zip_file_t* f, std::string name, std::uint64_t declared, util::AESDecryptStream& plain)
      : f_(f), name_(std::move(name)), declared_(declared), plain_(plain), buf_(1 << 16) {}
  // The first failure met while reading, if any.
  const domain::Error& Failure() const { return err_; }
  // Reads what the parser left, so that the checksum and the text's end are checked.
  void Drain() {
    while (!err_ && !eof_) Fill();
  }

 protected:
  int_type underflow() override {
    // A loop, because a block can decipher to no text at all, for instance when it brings no more
    // than the IV. A single Fill could then leave the read area empty before the end.
    while (gptr() == egptr()) {
      if (err_ || eof_) return traits_type::eof();
      Fill();
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  void Fill() {
    out_.clear();
    // The read area points into out_, so it is dropped before out_ is refilled. On the failing
    // paths it stays empty and the parser sees the end of input.
    setg(nullptr, nullptr, nullptr);
    zip_int64_t got = zip_fread(f_, buf_.data(), buf_.size());
    if (got < 0) {
      err_ = domain::Error::New(std::string("backup archive: ") + zip_error_strerror(zip_file_get_error(f_)));
      return;
    }
    if (got == 0) {
      eof_ = true;
      // Reached only when the entry has been read to its end, so a document the parser finished
      // early needs Drain to get this far.
      err_ = plain_.End();
      return;
    }
    read_ += static_cast<std::uint64_t>(got);
    if (read_ > declared_) {
      err_ = HoldsMore(name_, declared_);
      return;
    }
    if ((err_ = plain_.Feed(std::string_view(buf_.data(), static_cast<std::size_t>(got)), out_))) return;
    setg(out_.data(), out_.data(), out_.data() + out_.size());
  }

  zip_file_t* f_;
  std::string name_;
  std::uint64_t declared_;
  util::AESDecryptStream& plain_;
  std::vector<char> buf_;
  std::string out_;
  std::uint64_t read_ = 0;
  bool eof_ = false;
  domain::Error err_;
};

domain::Result<util::Json> ReadDocument(zip_t* z, zip_uint64_t i, const std::string& key, std::uint64_t declared) {
  util::AESDecryptStream plain;
  if (auto err = plain.Open(key)) return err;
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return domain::Error::New("backup archive: " + ZipError(z));
  DocumentBuf buf(f, kDocumentEntry, declared, plain);
  std::istream in(&buf);
  util::Json doc = util::ParseJson(in);
  // The parser may stop before the entry does; the rest is read so that a late failure still
  // refuses the document. An unparsed document is refused below anyway.
  if (!doc.is_discarded()) buf.Drain();
  zip_fclose(f);
  // Comes before the parse result, so a damaged entry is reported as such and not as a wrong key.
  // CFB itself raises no error for a wrong key; that shows as text that does not parse.
  if (buf.Failure()) return buf.Failure();
  if (doc.is_discarded() || !doc.is_object())
    return domain::Error::New("backup document cannot be read: wrong key or damaged text");
  return doc;
}

// An entry as the archive lists it, checked by its name and kind alone.
struct Listed {
  std::string name;
  std::vector<std::string> parts;
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
};

domain::Result<Listed> List(zip_t* z, zip_uint64_t i) {
  const char* raw = zip_get_name(z, i, ZIP_FL_ENC_GUESS);
  if (!raw) return domain::Error::New("backup archive: unreadable entry name");
  Listed e;
  e.name = raw;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  zip_file_get_external_attributes(z, i, 0, &opsys, &attr);
  // Unix writers keep the file mode in the upper 16 bits of the attributes. For other systems 0
  // stands for an unknown mode.
  e.mode = opsys == ZIP_OPSYS_UNIX ? (attr >> 16) : 0;
  // A symbolic link such as 0120777 is refused here. A mode without type bits passes, as does a
  // regular file or a folder.
  if (opsys == ZIP_OPSYS_UNIX && (e.mode & S_IFMT) != 0 && (e.mode & S_IFMT) != S_IFREG && (e.mode & S_IFMT) != S_IFDIR)
    return domain::Error::New("backup archive: entry " + e.name + " is not a plain file");
  if (Absolute(e.name)) return domain::Error::New("backup archive: entry " + e.name + " has an absolute name");
  std::string cur;
  // The added slash closes the last component in the same branch as the others. "a//b/c.png" gives
  // a, b and c.png; "a/../b" is refused.
  for (char c : e.name + "/") {
    if (c == '/' || c == '\\') {
      if (cur == "." || cur == "..") return domain::Error::New("backup archive: entry " + e.name + " leaves its folder");
      if (!cur.empty()) e.parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, i, 0, &st) != 0) return domain::Error::New("backup archive: " + ZipError(z));
  // The document cap, the disk space sum and the limits while reading all rest on this size.
  if (!(st.valid & ZIP_STAT_SIZE)) return domain::Error::New("backup archive: entry " + e.name + " declares no size");
  e.size = st.size;
  return e;
}

domain::Result<CheckedBackup> Check(zip_t* z, const std::string& key, EntryNames names,
                                    std::optional<std::uint64_t> room) {
  CheckedBackup out;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  // First what the entries claim, before any of them is inflated.
  std::vector<Listed> listed;
  zip_int64_t doc = -1;
  std::uint64_t files_size = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    auto e = List(z, static_cast<zip_uint64_t>(i));
    if (!e.ok()) return e.err;
    Listed& l = e.value;
    if (l.name == kDocumentEntry) {
      if (l.size > kMaxBackupDocumentBytes)
        return domain::Error::New("backup document is too large: it declares " + util::ReadableBytes(l.size) +
                                  ", at most " + util::ReadableBytes(kMaxBackupDocumentBytes) + " are read");
      // A later document entry replaces an earlier one, which the second pass then merely reads
      // through; neither is listed among the files.
      doc = i;
    } else if (!l.name.empty() && l.name.back() != '/' && l.name.back() != '\\') {
      // Names ending in a slash are folders and do not get here. In a full backup
      // "storage/a/b.png" becomes a, b.png; a name with a single component ends up empty and is
      // left out of the files.
      if (names == EntryNames::Full && !l.parts.empty()) l.parts.erase(l.parts.begin());
      if (!l.parts.empty()) {
        BackupFileEntry f;
        f.index = i;
        f.parts = l.parts;
        // Keeps the owner's read and write access and drops execute and special bits: 0755 becomes
        // 0644, 0400 becomes 0600.
        f.mode = ((l.mode & 0777) | 0600) & 0666;
        if (l.mode == 0) f.mode = 0644;
        f.size = l.size;
        // Stops at the largest value instead of wrapping round; a wrapped sum could look small
        // enough for the disk.
        files_size = l.size > UINT64_MAX - files_size ? UINT64_MAX : files_size + l.size;
        out.files.push_back(std::move(f));
      }
    }
    // Every entry is kept, folders too, so that the position in this list equals the zip index
    // used in the second pass.
    listed.push_back(std::move(l));
  }
  if (room && files_size > *room)
    return domain::Error::New("not enough free disk space to restore: the archive's files need " +
                              util::ReadableBytes(files_size) + ", the storage folder's disk has " +
                              util::ReadableBytes(*room) + " free");
  // Then every entry read through; the last document entry is the document.
  std::vector<char> buf(1 << 16);
  for (zip_int64_t i = 0; i < n; ++i) {
    const Listed& l = listed[static_cast<std::size_t>(i)];
    if (i == doc) {
      auto parsed = ReadDocument(z, static_cast<zip_uint64_t>(i), key, l.size);
      if (!parsed.ok()) return parsed.err;
      out.document = std::move(parsed.value);
      continue;
    }
    if (auto err = ReadThrough(z, static_cast<zip_uint64_t>(i), l.name, l.size, buf)) return err;
  }
  if (doc < 0) return domain::ErrDataNotFound;
  return out;
}

}  // namespace

bool ExcludedFromBackup(std::string_view rel) {
  for (std::string_view marker : {"zub-backup", "excel-output", "student-answers"})
    if (rel.find(marker) != std::string_view::npos) return true;
  // Only the last component's extension counts: "v.gz/a.png" is kept, "a.tar.gz" is left out. The
  // comparison is case-sensitive.
  auto slash = rel.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  auto dot = last.find_last_of('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = last.substr(dot);
    // Compressed copies; our static handler stores none of its own beside
    // served files, so ".gz" is the only extension left out.
    if (ext == ".gz") return true;
  }
  return false;
}

domain::Result<std::string> StoreBackup(const std::string& storage_root, const std::string& key,
                                        const BackupDocumentFn& doc) {
  fs::path root = fs::path(storage_root).lexically_normal();
  // "/srv/storage/" has an empty file name, and its parent is "/srv/storage". Without this step
  // the entry names would lack the leading "storage" that a full restore drops.
  if (root.has_filename() == false) root = root.parent_path();
  return WritePair(root.string(), key, "data-master-" + util::NewULID() + RandomHex(), doc, {root},
                   root.parent_path(), kFull);
}

domain::Result<std::string> StoreBanksoalBackup(const std::string& storage_root, const std::string& key,
                                                const std::string& kode_banksoal, const BackupDocumentFn& doc,
                                                const std::vector<std::string>& folders) {
  fs::path root = fs::path(storage_root).lexically_normal();
  if (root.has_filename() == false) root = root.parent_path();
  std::vector<fs::path> dirs;
  std::set<std::string> seen;
  for (const auto& f : folders) {
    if (!seen.insert(f).second) continue;
    fs::path p = (root / f).lexically_normal();
    auto rel = p.lexically_relative(root);
    // Both "../x" and an absolute path outside the storage folder give a relative path that begins
    // with "..", so they are skipped without failing the backup.
    if (rel.empty() || *rel.begin() == "..") continue;  // only folders inside the storage folder
    util::LogWithId(util::LogLevel::Info, "Directory scan backup: " + f, "1733907263");
    dirs.push_back(p);
  }
  return WritePair(root.string(), key, SafeComponent(kode_banksoal) + "-banksoal-" + util::NewULID() + RandomHex(),
                   doc, dirs, root, kBank);
}

domain::Result<CheckedBackup> CheckBackupArchive(const std::string& zip_path, const std::string& key,
                                                 EntryNames names, std::optional<std::uint64_t> room) {
  int zerr = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string msg = zip_error_strerror(&e);
    zip_error_fini(&e);
    return domain::Error::New(msg);
  }
  auto r = Check(z, key, names, room);
  // Closes without writing. The result holds entry indexes and copied data, so it stays valid
  // afterwards.
  zip_discard(z);
  return r;
}

domain::Result<CheckedBackup> CheckBackupArchiveBytes(std::string_view bytes, const std::string& key,
                                                      EntryNames names) {
  zip_error_t e;
  zip_error_init(&e);
  // The 0 leaves the bytes with the caller; they must stay alive until the archive is discarded
  // below.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  if (!src) {
    zip_error_fini(&e);
    return domain::Error::New("backup archive: out of memory");
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &e);
  if (!z) {
    std::string msg = zip_error_strerror(&e);
    // The archive owns the source only once it has opened; until then it is freed here.
    zip_source_free(src);
    zip_error_fini(&e);
    return domain::Error::New(msg);
  }
  zip_error_fini(&e);
  auto r = Check(z, key, names, std::nullopt);
  zip_discard(z);
  return r;
}

StagedFiles::~StagedFiles() {
  std::error_code ec;
  // Removes whatever was not moved, or the emptied folder after a full MoveIn. The error code form
  // keeps the destructor from throwing.
  fs::remove_all(dir_, ec);
}

domain::Error StagedFiles::MoveIn() {
  for (const auto& [staged, target] : files_) {
    fs::path dst = fs::path(root_) / target;
    std::error_code ec;
    fs::create_directories(dst.parent_path(), ec);
    if (ec) return domain::Error::New("create directory " + dst.parent_path().string() + ": " + ec.message());
    // The staging folder lies inside the storage folder, so this is normally a rename within one
    // file system, without copying. Files moved before a failure stay at their targets.
    fs::rename(staged, dst, ec);
    if (ec) return domain::Error::New("move " + target + ": " + ec.message());
  }
  files_.clear();
  return {};
}

domain::Result<std::unique_ptr<StagedFiles>> StageBackupFiles(
    const std::string& zip_path, const std::string& storage_root, const std::vector<BackupFileEntry>& files,
    const std::function<std::string(const BackupFileEntry&)>& target) {
  const fs::path root = fs::path(storage_root).lexically_normal();
  const fs::path dir = root / (".restore-" + RandomHex());
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec) return domain::Error::New("create staging folder: " + ec.message());
  // From here on this object owns the folder, so each later return with an error also removes what
  // was staged.
  auto staged = std::make_unique<StagedFiles>(root.string(), dir.string());
  int zerr = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY, &zerr);
  if (!z) return domain::Error::New("backup archive cannot be opened again");
  std::vector<char> buf(1 << 16);
  std::size_t counter = 0;
  domain::Error failure;
  for (const auto& e : files) {
    std::string rel = target(e);
    if (rel.empty()) continue;
    fs::path dst = (root / rel).lexically_normal();
    auto inside = dst.lexically_relative(root);
    // An entry whose target falls outside the storage folder is skipped, not reported as a
    // failure.
    if (inside.empty() || *inside.begin() == ".." || inside.is_absolute()) continue;
    // Staged flat under a counter; the tree is made when the files move in.
    fs::path tmp = dir / std::to_string(counter++);
    // O_EXCL and O_NOFOLLOW make the open fail if the name already exists or is a link. The
    // process umask may narrow the mode further.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.mode);
    if (fd < 0) {
      failure = domain::Error::New("stage " + rel + ": " + std::strerror(errno));
      break;
    }
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(e.index), 0);
    zip_int64_t got = f ? 0 : -1;
    bool ok = f != nullptr;
    std::uint64_t written = 0;
    while (ok && (got = zip_fread(f, buf.data(), buf.size())) > 0) {
      written += static_cast<std::uint64_t>(got);
      // Tested before the block is written, so a file takes no more disk space than the size
      // counted against the free room.
      if (written > e.size) {
        ok = false;
        break;
      }
      const char* p = buf.data();
      std::size_t left = static_cast<std::size_t>(got);
      while (left > 0) {
        // A write may take only part of the block: if 40000 of 65536 bytes go out, the loop sends
        // the remaining 25536.
        ssize_t w = ::write(fd, p, left);
        if (w <= 0) {
          ok = false;
          break;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    if (got < 0) ok = false;
    if (f) zip_fclose(f);
    // Closing can report a write error that came late, so a file counts as staged only after it.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
      failure = domain::Error::New("stage " + rel + ": write failed");
      break;
    }
    staged->Add(tmp.string(), inside.string());
  }
  zip_discard(z);
  if (failure) return failure;
  return staged;
}

}  // namespace helper
