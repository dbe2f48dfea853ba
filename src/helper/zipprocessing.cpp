// The image archive reader: each picture is one multiple-choice question whose
// file name carries <key>_<answer>_<option count>.
#include <charconv>
#include <map>

#include "domain/context.hpp"
#include "helper/document.hpp"
#include "helper/readers.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace helper {
namespace {

// Options are lettered A to Z; a larger count is capped there.
constexpr long kMaxOptions = 26;

// Builds the questions in one pass over the archive. Entries with another extension, a __MACOSX
// path or a name that is not three parts are skipped, while an error from opening the archive or
// storing an image ends the whole read.
class zipProcessingHelper final : public DocumentReader {
 public:
  explicit zipProcessingHelper(std::uint64_t max_decoded) : max_decoded_(max_decoded) {}

  domain::Result<SoulResult> GetSoul(const std::string& file, const std::string& base,
                                     const std::string& target) override {
    auto ctx = domain::Context::Background();
    auto zip = ZipArchive::Open(file);
    if (!zip.ok()) return zip.err;
    ImageStore store(base, target, max_decoded_);
    // Sorted by key as text, so key 10 comes out before key 2.
    std::map<std::string, Soul> byKey;
    for (std::size_t i = 0; i < zip.value->Size(); ++i) {
      std::string name = zip.value->Name(i);
      util::Info(ctx, "[ID:1725973067] scanned file name: " + name);
      std::string ext = FileExtension(name);
      if (ext != ".svg" && ext != ".png" && ext != ".jpg" && ext != ".jpeg") continue;
      if (name.rfind("__MACOSX", 0) == 0) continue;
      auto sep = name.find_last_of("/\\");
      std::string fname = sep == std::string::npos ? name : name.substr(sep + 1);
      // The extension is cut off before the split: 12_B_4.png gives 12, B and 4.
      auto parts = util::Split(std::string_view(fname).substr(0, fname.size() - ext.size()), '_');
      if (parts.size() != 3) continue;

      auto stored = StoreZipImage(ctx, *zip.value, i, name, ext, store, "[ID:1725973115]", "[ID:1725973111]");
      if (!stored.ok()) return stored.err;
      if (stored.value.empty()) continue;

      long count = 0;
      // The whole part must be a number: 4 gives options A to D, while 4x, an empty part or an
      // overflowing number gives none. A negative count parses, but the loop below then adds
      // nothing.
      auto [end, ec] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), count);
      if (ec != std::errc() || end != parts[2].data() + parts[2].size()) count = 0;
      if (count > kMaxOptions) count = kMaxOptions;
      Soul s;
      s.Ts = "PGC";
      s.Qs = AssetLink(stored.value);
      s.Kj = std::string(util::TrimUnicodeSpace(parts[1]));
      for (long n = 0; n < count; ++n) {
        std::string letter(1, static_cast<char>('A' + n));
        s.Ops.emplace_back(letter, letter);
      }
      // A later entry with the same key replaces the earlier question.
      byKey[parts[0]] = std::move(s);
    }
    SoulResult out;
    for (auto& [key, s] : byKey) out.souls.push_back(std::move(s));
    out.images = store.Stored();
    // Reached only when no entry returned an error above.
    store.Keep();
    return out;
  }

 private:
  std::uint64_t max_decoded_;
};

}  // namespace

std::shared_ptr<DocumentReader> NewZIPProcessing(std::uint64_t max_decoded) {
  return std::make_shared<zipProcessingHelper>(max_decoded);
}

}  // namespace helper
