// The library's U() macro would otherwise break the formatting library's templates.
#define _TURN_OFF_PLATFORM_STRING

#include "report/ZorvHttpUtil.h"

#include <chrono>
#include <exception>

#include <cpprest/http_client.h>
#include <cpprest/json.h>
#include <cpprest/uri_builder.h>

#include "common/ZorvLogger.h"
#include "report/ZorvStatsEndpoint.h"

namespace {

// The library's inactivity limit, applied to each step of the exchange rather than to the whole.
constexpr std::chrono::microseconds kExchangeTimeout(10000000);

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
