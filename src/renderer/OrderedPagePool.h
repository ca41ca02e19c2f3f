#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "renderer/PageImage.h"
#include "renderer/StepBound.h"

namespace papyra::renderer {

// What a pool thread made of one page.
struct PageOutcome {
    PageImage page;
    // The page got past its content parse, so its progress is reported.
    bool parsed = false;
    // Set when the page failed: the document ends at this page.
    QString failure;
    bool failed = false;
};

// The work of one pool thread. Created, used and destroyed on that thread,
// so whatever it holds (an engine instance) belongs to it.
class PageJob {
public:
    virtual ~PageJob() = default;
    virtual PageOutcome run(int pageNumber) = 0;
};

// Runs pages 1..count on a few threads and hands the outcomes back on the
// calling thread in page order. A page starts only while it is fewer than
// `window` pages ahead of the first page not yet handed back, so pages that
// finish early wait in a bounded queue however slow one page is.
//
// The calling thread never waits on a page beyond its StepBound: a page not
// back by then, or any page once the task is stopped, is handed back as
// failed ("Page N took longer than 60 s and was abandoned", "Page N:
// cancelled") and ends the run. A thread still in a page when the run ends is
// abandoned (DetachedThread): it finishes on its own and its outcome is
// dropped. Jobs and the factory may outlive run() and hold nothing of the
// caller's.
class OrderedPagePool {
public:
    // Called on each pool thread; copied.
    using JobFactory = std::function<std::unique_ptr<PageJob>()>;
    // Called in page order; returning false stops the pool: no page starts
    // any more and outcomes not yet handed back are dropped.
    using Deliver = std::function<bool(int pageNumber, PageOutcome& outcome)>;

    OrderedPagePool(int threads, int window);

    // Returns when every page has been handed back, or at once after a stop,
    // a failed page or a page given up; bound.stop is raised then, so pages
    // still running end at the engine's next check. Throws
    // platform::Exception when not a single thread can be started.
    void run(int count, const JobFactory& makeJob, const Deliver& deliver, const StepBound& bound = {});

private:
    int m_threads;
    int m_window;
};

} // namespace papyra::renderer
