// A joined thread with a stack of a chosen size (see stack_thread.h).
#include "stack_thread.h"

#include <exception>
#include <pthread.h>

namespace ShaderTrans
{
namespace
{

struct CStackWork
{
    const std::function<void()>* work;
    std::exception_ptr thrown;
};

// An exception leaving a thread's start function would end the process, so it is stored for the
// joining thread to rethrow.
void* runStackWork(void* data)
{
    auto* w = static_cast<CStackWork*>(data);
    try
    {
        (*w->work)();
    }
    catch (...)
    {
        w->thrown = std::current_exception();
    }
    return nullptr;
}

} // namespace

bool runWithStack(size_t stackBytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    // Lives on the caller's stack and points at the caller's `work`; both stay valid because every
    // path that starts the thread joins it.
    CStackWork w{&work, nullptr};
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                         pthread_create(&thread, &attributes, &runStackWork, &w) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        return false;
    // The join also orders the thread's write to `w.thrown` before the read below, so no lock is
    // needed.
    pthread_join(thread, nullptr);
    if (w.thrown)
        std::rethrow_exception(w.thrown);
    return true;
}

} // namespace ShaderTrans
