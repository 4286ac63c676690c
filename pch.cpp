/*
 * Defines the process-wide logger settings and the logger handle, initially empty.
 */
#include "pch.h"

int gZorvLoggerType = 0;
int gZorvLoggerLevel = 2;
int gZorvLoggerSink = 0;
std::string gZorvRotatingFile = "Zorvlog.log";
std::shared_ptr<spdlog::logger> gZorvlogger;
