/*
 * Sets up logging, tries to reach the control process and then runs the USB monitor until it
 * returns.
 */
#include "common/ZorvLogger.h"
#include "ipc/drv_ipc.h"
#include "usb/usb_io_ctrl.h"

namespace {
const char *const kLogFilePath = "/tmp/zorv-prt-drv-service/zorv-prt-drv-service.log";
const char *const kVersion = "1.2.1";
const char *const kControlSocketPath = "/tmp/Wemp.PrtDrvServicePipe";
} // namespace

// Returns the USB monitor's result: 0 after a stop, else its failure code.
int main() {
    ZorvLogger::setLoggerAttribute(1, 0, 1, kLogFilePath);
    ZLOG_INFO("main:gszLogFilePath={0},Ver:{1}!", kLogFilePath, kVersion);

    drv_ipc ipc;
    // The result is ignored: after a failed connect, which may take about 20 seconds, the monitor
    // still runs.
    ipc.open_ipc(kControlSocketPath);

    int result;
    {
        // Destroyed before ipc, whose address it was given.
        usb_io_ctrl monitor;
        monitor.set_ipc_handle(&ipc);
        result = monitor.start_usb_monitor_service();
        if (ipc.ipc_opened())
            ipc.close_ipc();
    }
    return result;
}
