#pragma once

#include <QtGlobal>

namespace papyra::renderer {

// Message ids of the converter's conversion task, sent by the renderer and
// the conversion task, handled by the main form.
enum TConverterTaskMsg : quint16 {
    MSG_NOTICE = 0,      // text: a notice for the log
    MSG_LOG = 1,         // text: a log line
    MSG_PAGECOUNT = 2,   // integer: the number of pages, the progress maximum
    MSG_PROGRESS = 3,    // integer: page number while rendering, percentage while the TIFF is written
    MSG_STARTWORKER = 4, // text: the worker's arguments
};

} // namespace papyra::renderer
