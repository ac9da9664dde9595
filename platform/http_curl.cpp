#include "platform/http.hpp"

#include <curl/curl.h>
#include <sys/mman.h>

#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <tuple>

// A transfer that receives nothing for this long fails. Fixed at build time; a test build may
// shorten it to exercise a stalled server.
#ifndef DAYBRIM_TRANSFER_IDLE_SECONDS
#define DAYBRIM_TRANSFER_IDLE_SECONDS 60
#endif

namespace daybrim::platform {

namespace {

constexpr long transferIdleSeconds = DAYBRIM_TRANSFER_IDLE_SECONDS;
static_assert(transferIdleSeconds > 0);
constexpr long connectTimeoutSeconds = 60;
constexpr long maximumRedirects = 10;
constexpr const char* allowedProtocols = "http,https";
constexpr const char* userAgent = "daybrim";
// A Content-Length beyond this is not trusted for preallocation; the content still grows as it comes.
constexpr curl_off_t largestPreallocation = curl_off_t{1} << 30;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

// The process-wide cache of connections, DNS answers and TLS sessions that every request uses,
// so the requests of a run to one host go over one connection. Without it no request is made.
class ConnectionCache {
public:
    ConnectionCache()
    {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
        initialised_ = true;
        share_.reset(curl_share_init());
        CURLSH* const share = share_.get();
        // A share handle must be locked when it may be used from several threads; it costs nothing otherwise.
        const bool configured = share != nullptr
            && curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ConnectionCache::lock) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ConnectionCache::unlock) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!configured) share_.reset();
    }
    ~ConnectionCache()
    {
        share_.reset();
        if (initialised_) curl_global_cleanup();
    }
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

    CURLSH* get() const { return share_.get(); }

private:
    static std::mutex& mutexFor(void* self, curl_lock_data data)
    {
        auto& mutexes = static_cast<ConnectionCache*>(self)->mutexes_;
        return mutexes[static_cast<std::size_t>(data) % mutexes.size()];
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) { mutexFor(self, data).lock(); }
    static void unlock(CURL*, curl_lock_data data, void* self) { mutexFor(self, data).unlock(); }

    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    bool initialised_ = false;
    ShareHandle share_;
};

CURLSH* connectionCache()
{
    static ConnectionCache cache;
    return cache.get();
}

struct Transfer {
    EasyHandle handle;
    std::array<char, CURL_ERROR_SIZE> errorText{};
    bool headerSectionEnded = false;  // of the latest response
};

// libcurl 7.88 takes a response whose connection closes right after the status line as complete
// (and empty); only the blank line that ends the header section shows that the header arrived whole.
std::size_t noteHeaderLine(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*>(userData);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.headerSectionEnded = false;
    } else if (line == "\r\n" || line == "\n") {
        transfer.headerSectionEnded = true;
    }
    return size * count;
}

// A request with the transport's rules, which every request of this system shares.
std::unique_ptr<Transfer> newTransfer(const Url& url, curl_write_callback write, void* writeData)
{
    CURLSH* const cache = connectionCache();
    if (cache == nullptr) return nullptr;
    auto transfer = std::make_unique<Transfer>();
    transfer->handle.reset(curl_easy_init());
    if (!transfer->handle) return nullptr;
    CURL* const h = transfer->handle.get();
    const bool configured = curl_easy_setopt(h, CURLOPT_SHARE, cache) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_URL, url.text.c_str()) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer->errorText.data()) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, allowedProtocols) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_MAXREDIRS, maximumRedirects) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, transferIdleSeconds) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, noteHeaderLine) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer.get()) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_WRITEDATA, writeData) == CURLE_OK;
    if (!configured) return nullptr;
    return transfer;
}

CURLcode perform(Transfer& transfer)
{
    const CURLcode code = curl_easy_perform(transfer.handle.get());
    if (code == CURLE_OK && !transfer.headerSectionEnded) {
        constexpr std::string_view detail = "the connection closed inside the response's header section";
        static_assert(detail.size() < CURL_ERROR_SIZE);
        detail.copy(transfer.errorText.data(), detail.size());
        transfer.errorText[detail.size()] = '\0';
        return CURLE_RECV_ERROR;
    }
    return code;
}

struct Download {
    CURL* handle = nullptr;
    Bytes content;
    bool sized = false;
};

// A fresh buffer of tens of megabytes is slow to fault in one 4 KiB page at a time; where the
// kernel gives transparent huge pages on request, ask for them for the aligned inside of it.
void adviseHugePages(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + size) & ~(hugePage - 1);
    if (end <= begin) return;
    // Only a hint: without huge pages the buffer works the same, just slower to fill.
    std::ignore = madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void preallocate(Download& download)
{
    download.sized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(download.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) return;
    if (announced <= 0 || announced > largestPreallocation) return;
    try {
        download.content.reserve(static_cast<std::size_t>(announced));
        adviseHugePages(download.content.data(), download.content.capacity());
    } catch (const std::bad_alloc&) {
        // Only a hint: the content grows as it arrives instead.
    }
}

// Runs on the first piece of the final response's body (libcurl skips the bodies of redirects it follows).
std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto& download = *static_cast<Download*>(userData);
    const std::size_t length = size * count;
    if (!download.sized) preallocate(download);
    try {
        download.content.insert(download.content.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return 0;  // libcurl ends the transfer with a write error
    }
    return length;
}

std::size_t dropBody(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

}  // namespace

std::optional<Bytes> contentsOfUrl(const Url& url)
{
    Download download;
    const auto transfer = newTransfer(url, keepBody, &download);
    if (!transfer) return std::nullopt;
    download.handle = transfer->handle.get();
    // An error page must never become a reply or a picture; this also stops receiving its body.
    if (curl_easy_setopt(download.handle, CURLOPT_FAILONERROR, 1L) != CURLE_OK) return std::nullopt;
    if (perform(*transfer) != CURLE_OK) return std::nullopt;
    return std::move(download.content);
}

ProbeResult sendProbe(const Url& url)
{
    const auto transfer = newTransfer(url, dropBody, nullptr);
    if (!transfer) return {"the request could not be set up", std::nullopt};
    const CURLcode code = perform(*transfer);

    ProbeResult result;
    if (code != CURLE_OK) {
        std::string failure = curl_easy_strerror(code);
        if (transfer->errorText[0] != '\0') failure += std::string(": ") + transfer->errorText.data();
        result.failure = std::move(failure);
    }
    long status = 0;
    if (curl_easy_getinfo(transfer->handle.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) result.status = status;
    return result;
}

}  // namespace daybrim::platform
