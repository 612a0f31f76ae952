/*
 * Runs one light-map generation on a fresh generator and reports how it ended. Process-wide
 * globals route the generator's static progress callback to the wrapper constructed last and carry
 * the cancel request back to the generator. Constructing a wrapper claims both globals, so it
 * takes over progress reports and clears any earlier cancel request. Destroying it releases the
 * pointer only while the pointer still names it.
 */
#include "bake/LightMapWrapper.h"

#include "base/Log.h"
#include "bake/LightMapGenerator.h"

#include <exception>
#include <new>

namespace bake {

std::atomic<LightMapWrapper*> currentLightMapWrapper{nullptr};
std::atomic<bool> lightMapCancelFlag{false};

LightMapWrapper::LightMapWrapper(void* userData_, LightMapBakeTarget* target_, float meshSize_)
    : userData(userData_), meshSize(meshSize_), target(target_) {
    currentLightMapWrapper = this;
    lightMapCancelFlag = false;
}

LightMapWrapper::~LightMapWrapper() {
    // Reports of a later wrapper stay with it.
    LightMapWrapper* self = this;
    currentLightMapWrapper.compare_exchange_strong(self, nullptr);
}

bool LightMapWrapper::ProgressCallback(int percent, const wchar_t* message, bool) {
    LightMapWrapper* wrapper = currentLightMapWrapper.load();
    if (wrapper && wrapper->progressFunction)
        wrapper->progressFunction(wrapper->userData, percent, message);
    // The return value is the generator's cancel answer, and it is given even when no wrapper is
    // current.
    return lightMapCancelFlag.load();
}

void LightMapWrapper::ReportProgress(int percent, const wchar_t* message) {
    if (progressFunction)
        progressFunction(userData, percent, message);
}

void LightMapWrapper::Run() {
    bool failed = false;
    // Reset here so that failedForMemory describes only this run.
    failedForMemory_ = false;
    try {
        LightMapGenerator generator;
        generator.SetWorkerCount(workerCount_);
        generator.Generate(*target, &LightMapWrapper::ProgressCallback, meshSize, lightMapCancelFlag);
    } catch (const std::bad_alloc&) {
        Log("Light map: out of memory");
        failed = failedForMemory_ = true;
    } catch (const std::exception& e) {
        Log("Light map: generation failed: %s", e.what());
        failed = true;
    } catch (...) {
        Log("Light map: generation failed");
        failed = true;
    }
    // Every exception is caught above, so this point is reached after every outcome.
    if (finishFunction)
        finishFunction(userData, failed);
}

void LightMapWrapper::Cancel() {
    lightMapCancelFlag = true;
    // A bake still waiting for the scene's textures gives up at once.
    if (target)
        target->AbandonBakeInput();
}

}  // namespace bake
