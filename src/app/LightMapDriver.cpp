/*
 * Drives one window's light-map bake through a mesh-size sheet, an optional update question, then
 * a job on a serial queue behind a progress sheet. lock_ covers the run from the sheet's OK to
 * endRun, and holdsRenderer reports the sheet, the job or the lock. The job's static handlers run
 * on the queue's threads and only post queued calls back to the driver. finishedLightMap and
 * cancelAndWait are the two ways a run ends, each through endRun, and run_ tells a finish posted
 * by an abandoned run apart.
 */
#include "app/LightMapDriver.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <system_error>

#include "app/LightMapProgressSheet.h"
#include "app/LightMapBake.h"
#include "app/RenderRequests.h"
#include "app/RendererSettings.h"
#include "app/MeshSizeSheet.h"
#include "base/Check.h"
#include "base/Log.h"
#include "base/SerialQueue.h"
#include "bake/LightMapWrapper.h"
#include "qvn/Strings.h"

namespace {

bool OnGuiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// What the job's user data points at: the driver and the bake's number.
struct JobContext {
    LightMapDriver* driver;
    uint64_t run;
};

}  // namespace

LightMapDriver::LightMapDriver(LightMapBake& bake, RenderRequests& requests, RendererSettings& settings,
                               QWidget* window, QObject* parent)
    : QObject(parent), bake_(bake), requests_(requests), settings_(settings), window_(window) {}

LightMapDriver::~LightMapDriver() {
    // The job is stopped and waited for first, so no task left on the queue still uses the driver
    // or the job when the queue is destroyed.
    cancelAndWait();
    lightMapQueue_.reset();
}

bool LightMapDriver::holdsRenderer() const {
    return meshSizeSheet_ || wrapper_ || lock_.IsHeld();
}

MeshSizeSheet* LightMapDriver::meshSizeSheet() const {
    return meshSizeSheet_;
}

LightMapProgressSheet* LightMapDriver::progressSheet() const {
    return progressSheet_;
}

QMessageBox* LightMapDriver::alert() const {
    return alert_;
}

void LightMapDriver::showAlert(const QString& text, Qt::WindowModality modality) {
    if (alert_)
        alert_->close();
    alert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Light Map"), QString(), QMessageBox::Ok,
                             window_);
    alert_->setInformativeText(text);
    alert_->setWindowModality(modality);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->open();
}

void LightMapDriver::showCreateLightMap() {
    // A second Light Map action while a sheet, the question or a bake is up is ignored.
    if (holdsRenderer())
        return;
    requests_.stop();
    meshSizeSheet_ = new MeshSizeSheet(settings_.meshSize(), window_);
    meshSizeSheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(meshSizeSheet_, &QDialog::finished, this, &LightMapDriver::meshSizeSheetDone);
    meshSizeSheet_->open();
}

void LightMapDriver::meshSizeSheetDone(int result) {
    LR_CHECK(OnGuiThread(), "light-map sheet handler off the GUI thread");
    // The size is read before the pointer is dropped; if the sheet is already gone the model's
    // stored size is used.
    const float meshSize = meshSizeSheet_ ? meshSizeSheet_->meshSize() : settings_.meshSize();
    meshSizeSheet_ = nullptr;
    if (result != QDialog::Accepted)
        return;
    // The chosen size is stored even when the lock or the question then stops the bake.
    settings_.setMeshSize(meshSize);
    meshSize_ = meshSize;
    // TryAcquire never waits: a held lock gets an alert and this window bakes nothing.
    if (!lock_.TryAcquire()) {
        showAlert(QStringLiteral("Can only generate one light map at a time."), Qt::ApplicationModal);
        return;
    }
    if (!bake_.hasLightMaps()) {
        startJob();
        return;
    }
    if (alert_)
        alert_->close();
    alert_ = new QMessageBox(QMessageBox::Question, QStringLiteral("Light Map"), QString(),
                             QMessageBox::NoButton, window_);
    alert_->setInformativeText(QStringLiteral("Do you update the lightmap?"));
    QPushButton* update = alert_->addButton(QStringLiteral("Update"), QMessageBox::AcceptRole);
    alert_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert_->setDefaultButton(update);
    alert_->setWindowModality(Qt::WindowModal);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda keeps its own box and button, since alert_ may later point at another alert; any
    // close other than through Update frees the lock taken above.
    QMessageBox* box = alert_;
    connect(box, &QMessageBox::finished, this, [this, box, update] {
        LR_CHECK(OnGuiThread(), "update question handled off the GUI thread");
        if (box->clickedButton() == update)
            startJob();
        else
            lock_.Release();
    });
    alert_->open();
}

void LightMapDriver::startJob() {
    LR_CHECK(wrapper_ == nullptr, "a light-map job while another exists");
    // The bake's thread comes with the window's first bake: a window that never bakes holds none.
    if (!lightMapQueue_) {
        try {
            lightMapQueue_ = std::make_unique<SerialQueue>("Light Map");
        } catch (const std::system_error& error) {
            Log("No thread for the light map: %s", error.what());
            // The lock was taken in meshSizeSheetDone, so this failure path has to free it.
            lock_.Release();
            showAlert(QStringLiteral("Creating the light map has failed."), Qt::WindowModal);
            return;
        }
    }
    progressSheet_ = new LightMapProgressSheet(window_);
    // Each bake gets the next number; a finish posted by bake 3 after bake 4 has started fails the
    // run check in finishedLightMap.
    ++run_;
    // The queued task owns the context and deletes it only once Run returns, so the handlers can
    // read it throughout the bake.
    auto* context = new JobContext{this, run_};
    wrapper_ = bake_.beginLightMapBake(context, meshSize_);
    wrapper_->setWorkerCount(workerCount_);
    progressSheet_->setCancelHandler([this] {
        if (wrapper_)
            wrapper_->Cancel();
    });
    progressSheet_->open();
    emit lightMapStarted();
    progressSheet_->setStatus(QStringLiteral("Initializing..."));
    // Both handlers are set before the job is queued, so Run has them from its first report.
    wrapper_->progressFunction = &LightMapDriver::LightMapProgressHandler;
    wrapper_->finishFunction = &LightMapDriver::LightMapFinishHandler;
    bake::LightMapWrapper* job = wrapper_.get();
    lightMapQueue_->async([job, context] {
        job->Run();
        delete context;
    });
}

void LightMapDriver::LightMapProgressHandler(void* userData, int percent, const wchar_t* message) {
    const auto* context = static_cast<const JobContext*>(userData);
    // The text is converted here, on the job's thread, because message belongs to the job; a null
    // message gives empty text. Below, a negative percent becomes 0 before the unsigned
    // conversion, so -1 shows 0 rather than a huge number.
    const QString text = QString::fromStdString(qvn::WStringToUTF8(message ? message : L""));
    LightMapDriver* driver = context->driver;
    if (driver->progressHook_)
        driver->progressHook_(percent);
    // The driver outlives the job (a close waits for it); a queued call to a deleted one is dropped.
    QMetaObject::invokeMethod(
        driver,
        [driver, percent, text] { driver->updateLightMapProgress(uint64_t(std::max(percent, 0)), text); },
        Qt::QueuedConnection);
}

void LightMapDriver::LightMapFinishHandler(void* userData, bool failed) {
    const auto* context = static_cast<const JobContext*>(userData);
    LightMapDriver* driver = context->driver;
    // run is copied out because the context is deleted once Run returns, possibly before the
    // queued call runs.
    const uint64_t run = context->run;
    QMetaObject::invokeMethod(
        driver, [driver, run, failed] { driver->finishedLightMap(run, failed); }, Qt::QueuedConnection);
}

void LightMapDriver::updateLightMapProgress(uint64_t percent, const QString& message) {
    // Reports that arrive after the sheet is gone, from a finished or abandoned bake, are dropped
    // along with their signal.
    if (!progressSheet_)
        return;
    progressSheet_->setProgress(percent);
    progressSheet_->setStatus(message);
    emit lightMapProgressed(int(std::min<uint64_t>(percent, 100)), message);
}

void LightMapDriver::finishedLightMap(uint64_t run, bool failed) {
    LR_CHECK(OnGuiThread(), "light-map finish off the GUI thread");
    // A bake that a close or reload already ended.
    if (run != run_ || !wrapper_)
        return;
    // Read here, before endRun deletes the job.
    const bool memory = wrapper_->failedForMemory();
    if (progressSheet_) {
        progressSheet_->done(QDialog::Accepted);
        progressSheet_->deleteLater();
        progressSheet_ = nullptr;
    }
    if (failed)
        showAlert(memory ? QStringLiteral("Creating the light map has failed due to the lack of memory.")
                         : QStringLiteral("Creating the light map has failed."),
                  Qt::WindowModal);
    bake_.endLightMapBake();
    endRun();
    emit lightMapFinished(failed);
}

void LightMapDriver::endRun() {
    wrapper_.reset();
    lock_.Release();
}

void LightMapDriver::cancelAndWait() {
    if (meshSizeSheet_)
        meshSizeSheet_->reject();
    if (!wrapper_) {
        // Waiting at the update question: the lock goes with the window.
        if (alert_)
            alert_->close();
        lock_.Release();
        return;
    }
    wrapper_->Cancel();
    // The lighting stops at its next progress report; the copy-back is skipped.
    lightMapQueue_->sync([] {});
    if (progressSheet_) {
        progressSheet_->done(QDialog::Rejected);
        progressSheet_->deleteLater();
        progressSheet_ = nullptr;
    }
    // The job's finish report may still be queued; with wrapper_ reset by endRun, finishedLightMap
    // drops it.
    bake_.abandonLightMapBake();
    endRun();
}
