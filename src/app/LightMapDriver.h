#pragma once

// The light-map action of one model window: asks for the mesh size, takes the process-wide
// generation lock (never waiting for it), runs the bake on the window's light-map queue behind a
// progress sheet with Cancel, and turns the maps on once the bake reports back. Progress and the
// finish reach the GUI thread as queued calls; nothing here blocks on the bake, except a close or
// reload, which cancels it and waits for it to stop before the renderer object goes.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "bake/GenerationLock.h"

class QMessageBox;
class QWidget;
class SerialQueue;
class LightMapProgressSheet;
class LightMapBake;
class RenderRequests;
class RendererSettings;
class MeshSizeSheet;
namespace bake {
class LightMapWrapper;
}

class LightMapDriver : public QObject {
    Q_OBJECT
public:
    // The bake runs into the renderer behind bake; requests stops its frame for the sheet, and the
    // mesh size is the model's setting.
    LightMapDriver(LightMapBake& bake, RenderRequests& requests, RendererSettings& settings, QWidget* window,
                   QObject* parent = nullptr);
    ~LightMapDriver() override;

    // The window's Light Map action.
    void showCreateLightMap();
    // A close or reload: cancels a running bake and waits until it has stopped; the renderer
    // object keeps no light map of it. Does nothing when no bake runs.
    void cancelAndWait();

    bool isRunning() const { return wrapper_ != nullptr; }
    // From the mesh-size sheet to the end of the bake: the renderer object is the bake's, so no
    // animation or movie may start in the window.
    bool holdsRenderer() const;
    // Seam for tests: the lighting's worker count of the next bakes (0: one per hardware thread).
    void setWorkerCount(int count) { workerCount_ = count; }
    // Seam for tests: called on the job's threads with every progress report, before it is posted;
    // what it throws leaves through the bake as an error of the bake would.
    void setProgressHook(std::function<void(int percent)> hook) { progressHook_ = std::move(hook); }

    MeshSizeSheet* meshSizeSheet() const;
    LightMapProgressSheet* progressSheet() const;
    // The last alert shown (range, lock, update question or failure) while it is up.
    QMessageBox* alert() const;

signals:
    // A bake was dispatched: render requests of the window wait until lightMapFinished.
    void lightMapStarted();
    // What the progress sheet now shows: the bake's percentage and the phase it is in.
    void lightMapProgressed(int percent, const QString& status);
    // The bake's finish report was handled: the maps are on and a frame was requested.
    void lightMapFinished(bool failed);

private:
    void meshSizeSheetDone(int result);
    void startJob();
    void updateLightMapProgress(uint64_t percent, const QString& message);
    void finishedLightMap(uint64_t run, bool failed);
    // Deletes the job and frees the lock.
    void endRun();
    void showAlert(const QString& text, Qt::WindowModality modality);

    static void LightMapProgressHandler(void* userData, int percent, const wchar_t* message);
    static void LightMapFinishHandler(void* userData, bool failed);

    LightMapBake& bake_;
    RenderRequests& requests_;
    RendererSettings& settings_;
    QWidget* window_;
    std::unique_ptr<SerialQueue> lightMapQueue_;
    std::unique_ptr<bake::LightMapWrapper> wrapper_;
    QPointer<MeshSizeSheet> meshSizeSheet_;
    QPointer<LightMapProgressSheet> progressSheet_;
    QPointer<QMessageBox> alert_;
    bake::GenerationLock lock_;  // held from the mesh size's OK to the end of the bake
    float meshSize_ = 0;
    uint64_t run_ = 0;  // the running bake's number, so that a late finish of an abandoned one is ignored
    int workerCount_ = 0;
    std::function<void(int)> progressHook_;  // set before a bake starts, read by its threads
};
