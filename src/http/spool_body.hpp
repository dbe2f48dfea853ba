#pragma once
// A Beast request body that never trusts the size a client declares: it keeps
// the bytes in memory as they arrive and, past a threshold, moves them to a
// temporary file. Included only by the server and the fuzz targets, so that
// Beast stays out of the rest of the code.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace http {

// A spooled body on disk; the file goes when the last holder lets go.
struct SpoolFile {
  std::string path;
  int fd = -1;
  SpoolFile() = default;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

struct SpoolBody {
  struct value_type {
    std::string data;                  // the body while it is small
    std::shared_ptr<SpoolFile> file;   // the body once it passed the threshold
    std::uint64_t size = 0;
    std::uint64_t declared = 0;        // the declared length, 0 when none
    std::size_t threshold = 0;         // 0: never spooled (the body limit keeps it small)
    // When set, asked before bytes are kept in memory (a body of unknown
    // length takes its share of the memory budget as it arrives); false
    // refuses them with not_enough_memory.
    std::function<bool(std::size_t)> reserve;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& b) : body_(b) {}

    // The declared length is only a claim: nothing is reserved by it until
    // the body's first bytes have arrived (see Append).
    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      ec = {};
      if (length) body_.declared = *length;
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        boost::asio::const_buffer b = *it;
        if (!Append(static_cast<const char*>(b.data()), b.size(), ec)) return n;
        n += b.size();
      }
      return n;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    bool Append(const char* p, std::size_t len, boost::beast::error_code& ec) {
      body_.size += len;
      if (!body_.file && (body_.threshold == 0 || body_.data.size() + len <= body_.threshold)) {
        if (body_.reserve && !body_.reserve(len)) {
          ec = boost::beast::error_code(ENOMEM, boost::system::generic_category());
          return false;
        }
        // A body of a declared length that stays in memory gets its room at
        // once: grown piece by piece it would be copied over and over, and
        // held twice while it is. The pages are taken as the bytes fill them.
        if (body_.data.empty() && body_.declared > len && (body_.threshold == 0 || body_.declared <= body_.threshold))
          body_.data.reserve(static_cast<std::size_t>(body_.declared));
        body_.data.append(p, len);
        return true;
      }
      if (!body_.file) {
        auto f = std::make_shared<SpoolFile>();
        std::error_code fec;
        auto dir = std::filesystem::temp_directory_path(fec);
        std::string tmpl = (fec ? std::string("/tmp") : dir.string()) + "/upload-body-XXXXXX";
        f->fd = ::mkstemp(tmpl.data());
        if (f->fd < 0) {
          ec = boost::beast::error_code(errno, boost::system::generic_category());
          return false;
        }
        f->path = tmpl;
        body_.file = std::move(f);
        if (!Write(body_.data.data(), body_.data.size(), ec)) return false;
        std::string().swap(body_.data);
      }
      return Write(p, len, ec);
    }

    bool Write(const char* p, std::size_t len, boost::beast::error_code& ec) {
      while (len > 0) {
        ssize_t w = ::write(body_.file->fd, p, len);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          ec = boost::beast::error_code(w < 0 ? errno : EIO, boost::system::generic_category());
          return false;
        }
        p += w;
        len -= static_cast<std::size_t>(w);
      }
      return true;
    }

    value_type& body_;
  };
};

}  // namespace http
