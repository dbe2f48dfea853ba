#pragma once
// The configuration record: read once at start-up from the environment (filled
// from a KEY=value file first) and shared read-only afterwards.
#include <string>
#include <vector>

namespace config {

struct Server {
  std::string Host;              // SERVER_HOST
  std::string Port;              // SERVER_PORT
  std::string ServerAssetURL;    // SERVER_ASSET_URL
  long long ServerAssetCache = 900;  // SERVER_ASSET_CACHE_TIME_SECOND
  bool ServerCacheInExam = false;    // SERVER_CACHE_IN_EXAM_ENABLE
  bool WebSocketActive = false;      // SERVER_WS_ACTIVE
  bool LogReqActive = false;         // SERVER_LOG_REQ_ACTIVE
  long long WriteBufferSize = 4096;  // SERVER_WRITE_BUFFER_SIZE
  bool BehindProxy = false;          // SERVER_BEHIND_PROXY
  std::string ProxyIpHeader;         // SERVER_PROXY_REAL_API_HEADER
  // Limits that keep one client from taking the process down.
  long long HeaderLimit = 32 << 10;        // SERVER_HEADER_LIMIT: bytes of request line and header fields
  long long BodyLimit = 2 << 20;           // SERVER_BODY_LIMIT: bytes of a body on logged-in routes without their own limit
  long long UploadLimit = 256 << 20;       // SERVER_UPLOAD_LIMIT: bytes of a body on upload routes
  long long RestoreLimit = 16ll << 30;     // SERVER_RESTORE_LIMIT: bytes of a body on the two restore routes
  long long ReadTimeout = 30;              // SERVER_READ_TIMEOUT_SECOND: idle time while reading a request
  long long WriteTimeout = 60;             // SERVER_WRITE_TIMEOUT_SECOND: idle time while writing an answer
  long long MaxConnections = 20000;        // SERVER_MAX_CONNECTIONS: open connections in all
  long long MaxConnectionsPerIp = 1000;    // SERVER_MAX_CONNECTIONS_PER_IP: from one peer address (0: no cap)
  long long PublicBodyLimit = 64 << 10;    // SERVER_PUBLIC_BODY_LIMIT: bytes of a body on routes without a login
  long long BodyMemoryLimit = 256 << 20;   // SERVER_BODY_MEMORY_LIMIT: bytes of request bodies held in memory at once
  long long BodyCallerLimit = 32 << 20;    // SERVER_BODY_CALLER_LIMIT: of those, one caller's bodies beyond its first
  long long HeaderMemoryLimit = 32 << 20;  // SERVER_HEADER_MEMORY_LIMIT: connections' headers and read buffers past their first 8 KiB
  long long RequestTimeout = 60;           // SERVER_REQUEST_TIMEOUT_SECOND: whole time to receive a request
  long long WsFirstPongSeconds = 15;       // SERVER_WS_FIRST_PONG_SECOND: a pupil's websocket, handshake to first pong
  long long WsMonitorsPerUser = 8;         // SERVER_WS_MONITORS_PER_USER: monitor websockets of one administrator
  long long WsMessagesPerSecond = 2;       // SERVER_WS_MESSAGES_PER_SECOND: data messages a websocket peer may send
  long long WsPingsPerSecond = 2;          // SERVER_WS_PINGS_PER_SECOND: pings and unasked pongs a websocket peer may send
  long long WsBytesPerSecond = 1024;       // SERVER_WS_BYTES_PER_SECOND: payload bytes a websocket peer may send
  std::string ExamBrowserUserAgent;  // EXAM_BROWSER_USER_AGENT: the exam browser's fixed User-Agent
};

struct Database {
  std::string Host, Port, Name, User, Pass, Tz;  // DB_HOST ... DB_TZ
  bool Encrypt = false;                           // DB_SECURE_ENCRYPT
  std::string EncryptKey;                         // DB_SECURE_ENCRYPT_KEY (32 bytes)
  long long ConnMaxLifetime = 0;                  // minutes
  long long ConnMaxIdleTime = 0;                  // minutes
  long long ConnMaxIdleSize = 0;
  long long ConnMaxOpenSize = 0;
};

struct Storage {
  std::string Path;             // STORAGE_PATH
  std::string BackupCipherKey; // BACKUP_CIPHER_KEY (16 characters)
  long long ImageMaxBytes = 10 << 20;       // STORAGE_IMAGE_MAX_BYTES: encoded bytes of one image
  long long ImageMaxPixels = 30'000'000;    // STORAGE_IMAGE_MAX_PIXELS: width times height of one image
  long long ImageDecodeMemory = 256ll << 20;  // STORAGE_IMAGE_DECODE_MEMORY: bytes all image decodes hold together
  long long ImageDecodePlaces = 0;  // STORAGE_IMAGE_DECODE_PLACES: image decodes at once (0: half the cores; 2 at least)
};

struct Security {
  bool RateLimitActive = false;
  long long RateLimitMax = 0;
  long long RateLimitExp = 0;
};

struct Google {
  bool Active = false;
  std::string CredentialJson;
  std::string DocsBaseURL = "https://docs.googleapis.com";     // GOOGLE_DOC_BASE_URL
  std::string TokenURL = "https://oauth2.googleapis.com/token";  // GOOGLE_TOKEN_URL
  bool ImageLoopback = false;  // GOOGLE_DOC_IMAGE_LOOPBACK: pictures may come from this host (tests only)
};

struct OpenAI {
  bool Active = false;
  std::string Model;
  std::string BaseURL;
  std::string AccessKey;
  long long TimeoutSeconds = 120;    // OPEN_AI_TIMEOUT_SECOND: one attempt of a plain (not streamed) call
  long long StreamIdleSeconds = 60;  // OPEN_AI_STREAM_IDLE_SECOND: a reply stream silent this long ends
};

struct Config {
  config::Server Server;
  config::Database Database;
  config::Storage Storage;
  config::Security Security;
  config::Google Google;
  config::OpenAI OpenAI;
};

}  // namespace config
