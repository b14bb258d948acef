#include "app/QtExecutor.h"

#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace vkr::app {

void QtExecutor::runInBackground(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Input to the main window is already blocked (it is disabled); this loop
    // only keeps painting and serves what the work hands to this thread.
    loop.exec();
    worker.join();
}

void QtExecutor::runOnUiThread(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

}  // namespace vkr::app
