#pragma once

#include <QtGlobal>

namespace papyra::worker {

// Messages of the OCR task to the worker's window.
enum TWorkerTaskMsg : quint16 {
    MSG_DESTINATION = 0,   // text: the destination path, for the caption
    MSG_FAILURE = 1,       // text: the failure shown in a box; exit code 1
    MSG_OCRPROGRESS = 2,   // integer: the engine's progress value
    MSG_CANCELENABLED = 3, // Boolean: the state of the cancel button
    MSG_DELETEFILE = 4,    // text: a file for the window to delete
};

} // namespace papyra::worker
