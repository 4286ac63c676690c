// The library's U() macro would otherwise break the formatting library's templates.
#define _TURN_OFF_PLATFORM_STRING

#include "report/ZorvHttpUtil.h"

#include <chrono>
#include <exception>

#include <cpprest/http_client.h>
#include <cpprest/json.h>
#include <cpprest/uri_builder.h>
#include <pplx/threadpool.h>

#include "common/ZorvLogger.h"
#include "report/ZorvStatsEndpoint.h"

namespace {

// The library's inactivity limit, applied to each step of the exchange rather than to the whole.
constexpr std::chrono::microseconds kExchangeTimeout(10000000);

// One request at a time needs no more; the library's default pool would keep 40 threads for the
// life of the process.
constexpr size_t kLibraryThreads = 1;

// Must run before the library first uses its pool, which it makes on first use. Returns false
// when the pool was there already: it then keeps the size it was made with.
bool size_library_pool() {
    try {
        crossplat::threadpool::initialize_with_threads(kLibraryThreads);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

web::json::value make_install_record(const std::string &model, const std::string &machine_id,
                                     const std::string &code) {
    web::json::value record = web::json::value::object();
    record["app"] = web::json::value::string("zorv_mac_drv");
    record["appType"] = web::json::value::string("client");
    record["code"] = web::json::value::string(code);
    record["created"] = web::json::value::string("");
    record["functionId"] = web::json::value::string("");
    record["id"] = web::json::value::number(1);
    record["inland"] = web::json::value::boolean(true);
    record["ip"] = web::json::value::string("");
    record["model"] = web::json::value::string(model);
    record["onlyCode"] = web::json::value::string(machine_id);
    record["point"] = web::json::value::string("");
    record["sc"] = web::json::value::string("");
    record["userId"] = web::json::value::number(1);
    record["userNick"] = web::json::value::string("");
    return record;
}

} // namespace

ZorvHttpUtil *ZorvHttpUtil::getInstance() {
    // Once, before any request can be made through the instance.
    static const bool pool_sized = size_library_pool();
    (void)pool_sized;
    static ZorvHttpUtil instance;
    return &instance;
}

bool ZorvHttpUtil::sendInstallInfo(std::string model, std::string machine_id, std::string code) {
    web::http::client::http_client_config config;
    config.set_timeout(kExchangeTimeout);
    web::http::client::http_client client(web::uri(zorv_stats_base_uri()), config);

    web::uri_builder path("/");
    path.append_path("driverStatistical", false);

    const web::json::value record = make_install_record(model, machine_id, code);

    try {
        const std::string target = path.to_string();
        const std::string body = record.serialize();
        const web::http::http_response response =
            client.request(web::http::methods::POST, target, body, "application/json").get();
        if (response.status_code() == web::http::status_codes::OK)
            return true;
        ZLOG_ERROR("sendInstallInfo:fail code={0:d}", response.status_code());
    } catch (const std::exception &e) {
        ZLOG_ERROR("sendInstallInfo:exception fail:{0}", e.what());
    }
    return false;
}
