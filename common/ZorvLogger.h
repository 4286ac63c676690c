#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "pch.h"

// The product's process-wide named logger. A program states once, before its first message,
// which program it is (type), the lowest level written, where lines go (sink) and the file.
//   types: 0 zorv-prt-drv-ctrl, 1 zorv-prt-drv-service, 2 zorv-raster-filter, 3 zorv-io-ctrl-tester
//   sinks: 0 coloured console, 1 rotating file (5 MiB x 3), 2 system log
class ZorvLogger {
  public:
    // Stores the settings for loggers created later; checks nothing, changes no existing logger.
    static void setLoggerAttribute(int type, int level, int sink, std::string file);

    // Returns the current logger, creating it when the registry lacks it; empty for an unknown
    // type or sink. A file logger that cannot be made falls back to a console logger.
    static std::shared_ptr<spdlog::logger> getCurrentLogger();
};

// Every message asks for the handle twice: once to learn whether anything is to be written at
// all, once to write. An empty first handle drops the message unformatted.
#define ZORV_LOG(lvl, ...)                                                                         \
    do {                                                                                           \
        if (ZorvLogger::getCurrentLogger() != nullptr) {                                           \
            if (auto zorv_log_handle_ = ZorvLogger::getCurrentLogger())                            \
                zorv_log_handle_->log(lvl, __VA_ARGS__);                                           \
        }                                                                                          \
    } while (0)

#define ZLOG_TRACE(...) ZORV_LOG(spdlog::level::trace, __VA_ARGS__)
#define ZLOG_INFO(...) ZORV_LOG(spdlog::level::info, __VA_ARGS__)
#define ZLOG_WARN(...) ZORV_LOG(spdlog::level::warn, __VA_ARGS__)
#define ZLOG_ERROR(...) ZORV_LOG(spdlog::level::err, __VA_ARGS__)
