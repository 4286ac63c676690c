#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

// Logger settings shared by every program of the product; see common/ZorvLogger.h.
extern int gZorvLoggerType;
extern int gZorvLoggerLevel;
extern int gZorvLoggerSink;
extern std::string gZorvRotatingFile;
extern std::shared_ptr<spdlog::logger> gZorvlogger;
