#pragma once

class usb_io_ctrl;

// Starts the detached installation thread for the printer recorded in ctrl->usb_printer.
// Returns pthread_create's result: 0 when the thread runs.
int start_driver_install_thread(usb_io_ctrl *ctrl);
