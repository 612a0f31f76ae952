// A light-map bake end to end in the real headless viewer: the reference plug-in pushes a model
// over a private session bus, then each run goes from the window's Light Map action (the driver's
// start, the mesh-size sheet answered, the update question answered "Update") to the first complete
// frame rendered with the maps, with the process's peak resident memory (VmHWM, reset before each
// run where the kernel allows) beside the time. The reference, run after each end-to-end run on
// the same renderer scene with the same mesh size and worker count: the generator alone
// (lmgen::LmGen::Generate on the converted scene, no conversion, copy-back, sheets or frame).
// Models: the sample house, and a generated terrain of about a million triangles.
// Command-line arguments are ignored; LR_BENCH_SMOKE=1 bakes tiny models coarsely, once.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "PluginEnvironment.h"
#include "PrivateBus.h"
#include "EventLoopWait.h"
#include "app/AppDelegate.h"
#include "app/LightMapDriver.h"
#include "app/LumaroamController.h"
#include "app/LumaroamRenderer.h"
#include "app/LumaroamWindow.h"
#include "app/MeshSizeSheet.h"
#include "app/UserDefaults.h"
#include "bake/LightMapGenerator.h"
#include "bake/LightMapWrapper.h"
#include "lmgen/LmGen.h"

#include <set>

#include "ProcessMemory.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void Summary(const char* what, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("  %-36s min %9.3f  median %9.3f  max %9.3f %s\n", what, v.front(), v[v.size() / 2], v.back(),
                unit);
}

struct ModelCase {
    const char* name;
    QStringList pluginArguments;
    QString meshSize;
    int runs;
};

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = qEnvironmentVariable("LR_BENCH_SMOKE") == QLatin1String("1");
    qputenv("QT_QPA_PLATFORM", "offscreen");

    PrivateSessionBus bus;
    if (!bus.Start("bench_app_light_map_bake"))
        return 1;

    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    defaults.registerDefaults(defaults::ApplicationDefaults());
    defaults.registerDefaults(defaults::WindowDefaults());

    AppDelegate delegate(defaults);
    LumaroamController* controller = nullptr;
    int completeFrames = 0;
    delegate.setControllerCreatedHook([&](LumaroamController& c) {
        controller = &c;
        completeFrames = 0;
        QObject::connect(&c, &LumaroamController::didShowFrame, &c, [&](bool isDone) {
            if (isDone)
                ++completeFrames;
        });
    });
    QString error;
    if (!delegate.applicationDidFinishLaunching(&error)) {
        std::fprintf(stderr, "bench_app_light_map_bake: %s\n", qPrintable(error));
        return 1;
    }
    // The windows close one after the other; the bench goes on.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString triangles = QString::number(smoke ? 2000 : 1000000);
    const std::vector<ModelCase> cases = {
        {"the sample house", {}, smoke ? QStringLiteral("40") : QStringLiteral("2"), smoke ? 1 : 3},
        {"a generated terrain",
         {"--generate-triangles", triangles, "--guid", "bench-terrain"},
         smoke ? QStringLiteral("200") : QStringLiteral("10"),
         smoke ? 1 : 2},
    };
    const bool peakResets = ResetPeak();
    std::printf("light-map bake end to end, from the Light Map action to the first frame with the maps\n");
    std::printf("  (the machine is shared with other builds: figures are noisy)\n");
    if (!peakResets)
        std::printf("  (VmHWM cannot be reset here: peaks are of the whole process so far)\n");

    for (size_t k = 0; k < cases.size(); ++k) {
        const ModelCase& model = cases[k];
        controller = nullptr;
        QProcess plugin;
        plugin.setProcessEnvironment(PluginEnvironment(dir));
        QStringList arguments = model.pluginArguments;
        arguments << "--store" << dir.filePath(QStringLiteral("model%1.store").arg(k));
        plugin.start(QStringLiteral(LR_PLUGIN_PATH), arguments);
        if (!RunUntil([&] { return controller && completeFrames > 0; }, 10 * 60 * 1000)) {
            std::fprintf(stderr, "bench_app_light_map_bake: %s did not arrive: %s\n", model.name,
                         plugin.readAllStandardError().constData());
            return 1;
        }
        LumaroamController& c = *controller;
        LightMapDriver& driver = *c.lightMapDriver();
        const int triangleCount = c.renderer()->sceneQueries().triangleCount();
        const float meshSize = model.meshSize.toFloat();

        std::vector<double> endToEnd, bake, generator, ratio, rssBefore, peakAfter;
        size_t atlases = 0;
        for (int run = 0; run < model.runs; ++run) {
            // End to end, as the button starts it. Freed memory that the allocator still holds is
            // returned first, so that the resident size before is what the model really keeps.
            malloc_trim(0);
            ResetPeak();
            rssBefore.push_back(StatusMiB("VmRSS"));
            bool finished = false, failed = false;
            QMetaObject::Connection f = QObject::connect(&driver, &LightMapDriver::lightMapFinished, &app,
                                                         [&](bool bad) { finished = true, failed = bad; });
            const auto start = Clock::now();
            c.showCreateLightMap();
            MeshSizeSheet* sheet = driver.meshSizeSheet();
            if (!sheet) {
                std::fprintf(stderr, "bench_app_light_map_bake: the window refused the bake\n");
                return 1;
            }
            sheet->meshSizeTextField()->setText(model.meshSize);
            sheet->ok();
            if (!driver.isRunning() && driver.alert()) {
                // Maps of the run before: "Update".
                for (QAbstractButton* b : driver.alert()->buttons())
                    if (b->text() == QStringLiteral("Update")) {
                        b->click();
                        break;
                    }
            }
            if (!driver.isRunning()) {
                std::fprintf(stderr, "bench_app_light_map_bake: the bake did not start\n");
                return 1;
            }
            if (!RunUntil([&] { return finished; }, 15 * 60 * 1000) || failed) {
                std::fprintf(stderr, "bench_app_light_map_bake: the bake of %s failed\n", model.name);
                return 1;
            }
            const auto baked = Clock::now();
            const int framesBefore = completeFrames;
            if (!RunUntil([&] { return completeFrames > framesBefore; }, 10 * 60 * 1000)) {
                std::fprintf(stderr, "bench_app_light_map_bake: no frame with the maps\n");
                return 1;
            }
            const auto shown = Clock::now();
            QObject::disconnect(f);
            peakAfter.push_back(StatusMiB("VmHWM"));
            endToEnd.push_back(Seconds(start, shown));
            bake.push_back(Seconds(start, baked));

            // The generator alone on the same scene, through a bake request as the driver makes
            // it (the renderer stopped); the request is abandoned afterwards, no copy-back.
            const std::unique_ptr<bake::LightMapWrapper> job =
                c.renderer()->lightMapBake().beginLightMapBake(nullptr, meshSize);
            bake::LightMapGenerator bridge;
            const qvn::ScenePtr scene = bridge.BuildScene(*job->target);
            std::vector<Vec3> sky;
            std::vector<lmgen::Vector3f> skyColors;
            if (c.renderer()->settings().useSkyColorForAmbient()) {
                job->target->ReadBakeSkyColors(sky);
                for (const Vec3& s : sky)
                    skyColors.emplace_back(s.x, s.y, s.z);
            }
            lmgen::LmGen lmGen;
            lmGen.SetDevice(job->target->ReadBakeInput().device);
            lmGen.SetWorkerCount(0);  // as the driver's bakes: one worker per hardware thread
            const auto genStart = Clock::now();
            lmGen.Generate(scene, true, true, true, nullptr, meshSize,
                           skyColors.empty() ? nullptr : &skyColors);
            generator.push_back(Seconds(genStart, Clock::now()));
            ratio.push_back(endToEnd.back() / generator.back());
            std::set<const qvn::Texture*> maps;
            for (const qvn::NodePtr& node : scene->nodes)
                if (node->lightMap)
                    maps.insert(node->lightMap.get());
            atlases = maps.size();
            c.renderer()->lightMapBake().abandonLightMapBake();
        }

        std::printf("%s: %d triangles, mesh size %s, %zu atlas(es) of 2048 x 2048, %d run(s)\n", model.name,
                    triangleCount, qPrintable(model.meshSize), atlases, model.runs);
        Summary("end to end, button to frame", endToEnd, "s");
        Summary("button to the bake's finish", bake, "s");
        Summary("generator alone (reference)", generator, "s");
        Summary("ratio end to end / generator", ratio, "");
        Summary("resident before the run", rssBefore, "MiB");
        Summary("peak resident (VmHWM) after the run", peakAfter, "MiB");
        std::fflush(stdout);

        // The window goes, and the model with it, before the next one arrives.
        c.window()->close();
        plugin.kill();
        plugin.waitForFinished(5000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
