#include "install/driver_install_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "common/ZorvLogger.h"
#include "common/ZorvUtils.h"
#include "cups_support/device_model.h"
#include "cups_support/device_uri.h"
#include "cups_support/supported_model_table.h"
#include "ipc/drv_install_command.h"
#include "ipc/drv_ipc.h"
#include "report/ZorvHttpUtil.h"
#include "usb/usb_io_ctrl.h"

namespace {

constexpr size_t kDeviceIdSize = 1024;
constexpr int kQueueLooks = 10;

// Everything between opening and closing the printer: identify it and, for a supported printer
// without a queue, reset, report, wait for the queue and announce it.
void install_open_printer(usb_io_ctrl *ctrl, usb_printer_s *printer) {
    char device_id[kDeviceIdSize];
    // A failed read leaves the empty text, which matches no supported model.
    ctrl->get_device_id(printer, device_id, sizeof(device_id));
    ZLOG_TRACE("usb_io_ctrl::driver_install_thread:device_id={0}", device_id);

    char device_uri[DEVICE_URI_SIZE];
    build_device_uri(printer, device_id, device_uri, sizeof(device_uri));
    ZLOG_TRACE("usb_io_ctrl::driver_install_thread:device_uri={0}", device_uri);

    char model[MODEL_NAME_SIZE];
    get_device_model(device_id, model, sizeof(model));
    ZLOG_TRACE("usb_io_ctrl::driver_install_thread get_device_model, model={0}", model);

    if (!is_supported_model(model))
        return;
    if (!ctrl->get_printer_name_from_device_uri(device_uri).empty())
        return;

    ZLOG_INFO("usb_io_ctrl::driver_install_thread:printer driver uninstall");
    // The printer comes back by itself; whether it re-enumerates changes nothing here.
    libusb_reset_device(printer->handle);

    const std::string machine_id = ZorvUtils::read_machine_id();
    ZLOG_TRACE("usb_io_ctrl::driver_install_thread:targetMachineId={0}", machine_id);
    const bool reported = ZorvHttpUtil::getInstance()->sendInstallInfo(model, machine_id, "");
    ZLOG_INFO("usb_io_ctrl::driver_install_thread:sendInstallInfo,bRet={0}", reported);

    // The queue is made outside the service once the system has seen the printer again.
    std::string description;
    for (int look = 0; look < kQueueLooks; ++look) {
        description = ctrl->get_printer_name_from_device_uri(device_uri);
        if (!description.empty())
            break;
        sleep(1);
    }

    drv_ipc *ipc = ctrl->ipc_handle;
    if (!description.empty() && ipc != nullptr && ipc->ipc_opened()) {
        const std::string command = make_drv_install_command(model, description);
        size_t sent = 0;
        // drv_ipc::write logs a failed send itself; the command is logged either way.
        ipc->write(command.data(), command.size(), &sent);
        ZLOG_INFO("usb_io_ctrl::driver_install_thread:cmdModel={0}", command);
        return;
    }
    ZLOG_INFO("usb_io_ctrl::get_printer_name_from_device_uri failed:device_uri={0}, location={1}",
              device_uri, printer->location);
    if (ipc != nullptr)
        ZLOG_INFO("usb_io_ctrl::get_printer_name_from_device_uri failed: ipc_opened={0}",
                  ipc->ipc_opened());
}

// Works on ctrl->usb_printer, which belongs to this thread until it frees the slot.
void *driver_install_thread(void *arg) {
    auto *ctrl = static_cast<usb_io_ctrl *>(arg);
    usb_printer_s *printer = &ctrl->usb_printer;

    const int rc = ctrl->open_device(printer, 1);
    if (rc != 0) {
        // A failed open has closed the printer already.
        ZLOG_ERROR("usb_io_ctrl::driver_install_thread:open_device fail rc={0}", rc);
    } else {
        // An exception (exhausted memory, say) must not skip the close and the slot release
        // below: every later arrival would wait for a slot that is never freed.
        try {
            install_open_printer(ctrl, printer);
        } catch (const std::exception &e) {
            ZLOG_ERROR("usb_io_ctrl::driver_install_thread:exception:{0}", e.what());
        } catch (...) {
            ZLOG_ERROR("usb_io_ctrl::driver_install_thread:exception:unknown");
        }
        ctrl->close_device(printer);
    }

    // The printer is closed before the slot is freed: a waiting arrival holds libusb's event
    // lock, which closing needs.
    libusb_unref_device(printer->device);
    pthread_mutex_lock(&ctrl->drv_ins_thread_mutex);
    ctrl->drv_ins_thread_done = 1;
    pthread_cond_signal(&ctrl->drv_ins_thread_cond);
    pthread_mutex_unlock(&ctrl->drv_ins_thread_mutex);
    return nullptr;
}

} // namespace

int start_driver_install_thread(usb_io_ctrl *ctrl) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0)
        return rc;
    // Nothing joins the thread; it frees the installation slot itself.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    rc = pthread_create(&thread, &attr, driver_install_thread, ctrl);
    pthread_attr_destroy(&attr);
    return rc;
}
