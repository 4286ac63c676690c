#pragma once

#include <string>

// Posts the installation record to the statistics endpoint. Holds no state; one per process.
class ZorvHttpUtil {
  public:
    // The one instance, made at the first call; never null.
    static ZorvHttpUtil *getInstance();

    // Sends one record naming the model, the machine and the code. Returns true only when the
    // endpoint answered with status 200; false for any other status or a failed exchange.
    bool sendInstallInfo(std::string model, std::string machine_id, std::string code);

  private:
    ZorvHttpUtil() {}
    ~ZorvHttpUtil() {}
    ZorvHttpUtil(const ZorvHttpUtil &) = delete;
    ZorvHttpUtil &operator=(const ZorvHttpUtil &) = delete;
};
