// A whole movie of the sample house's tour at 640 x 480 in preview shading, end to end through the
// movie generator (render, hand-off to RGB, frame loop, H.264 encoding, file), against the same
// frames only rendered and handed off (the same tour through the same frame loop into a sink that
// keeps nothing) in the same run, rounds interleaved. Also where the time of a movie goes:
// rendering (the renderer's own frame times), the RGB hand-off, and encoding the same frames
// alone. The reference plug-in pushes the house over a private session bus. Command-line
// arguments are ignored; LR_BENCH_SMOKE=1 makes a tiny, short movie.

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "PluginEnvironment.h"
#include "PrivateBus.h"
#include "EventLoopWait.h"
#include "app/AppDelegate.h"
#include "app/FrameConversion.h"
#include "app/PresetAnimationRenderer.h"
#include "app/LumaroamController.h"
#include "app/LumaroamRenderer.h"
#include "app/MovieAnimationPath.h"
#include "app/MovieGenerator.h"
#include "app/SampleHouseTour.h"
#include "app/UserDefaults.h"
#include "movie/LumaroamMovieEncoder.h"
#include "movie/MovieFrameLoop.h"
#include "presets/MovieAnimation.h"
#include "presets/TourAnimationPreset.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the seconds elapsed from the given time point to now, as a double, so sub-second rounds
// keep their fractions.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Takes every frame at once and keeps only a copy of each, for the encode-only measurement.
class KeepingSink : public movie::MovieFrameSink {
public:
    // Counts every frame, and when keep is set copies it tightly packed: width * 3 bytes from each
    // row, dropping any padding beyond that up to rowBytes. At 640 x 480 that is 1920 bytes per
    // row, 921 600 per frame. Returning Appended every time means the frame loop never waits on
    // this sink.
    movie::AppendResult EncodeOneFrame(const movie::RgbFrame& frame) override {
        ++frames;
        if (keep) {
            std::vector<uint8_t> copy(size_t(frame.width) * 3 * frame.height);
            for (int y = 0; y < frame.height; ++y)
                std::copy_n(frame.pixels + size_t(y) * frame.rowBytes, size_t(frame.width) * 3,
                            copy.data() + size_t(y) * frame.width * 3);
            kept.push_back(std::move(copy));
        }
        return movie::AppendResult::Appended;
    }
    // Set per round by renderRound after the sink is reset; only the first reference round keeps
    // frames.
    bool keep = false;
    int frames = 0;
    // One tightly packed RGB copy per frame, in arrival order; the encode-only measurement feeds
    // these to the encoder.
    std::vector<std::vector<uint8_t>> kept;
};

// The measurements of one round. A movie round fills frames afterwards from its reference round,
// because movieRound leaves it at zero.
struct Round {
    double seconds = 0;
    double renderSeconds = 0;  // the renderer's own times of the frames rendered
    int frames = 0;            // frames in the movie
    int rendered = 0;          // frames rendered (held frames are appended again without)
};

// Sorts its own copy and reads the first, middle and last values, so it expects at least one
// value. With three rounds the median is v[1].
void Summary(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-28s min %8.3f  median %8.3f  max %8.3f\n", what, v.front(), v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = qEnvironmentVariable("LR_BENCH_SMOKE") == QLatin1String("1");
    const int width = smoke ? 64 : 640, height = smoke ? 48 : 480;
    const int fps = smoke ? 2 : 30;
    const int rounds = smoke ? 1 : 3;
    // Set before the QApplication is constructed, because Qt picks the platform plug-in at that
    // point.
    qputenv("QT_QPA_PLATFORM", "offscreen");

    PrivateSessionBus bus;
    if (!bus.Start("bench_app_movie"))
        return 1;

    QApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    defaults.registerDefaults(defaults::ApplicationDefaults());
    defaults.registerDefaults(defaults::WindowDefaults());
    // These defaults set the size, rate and preview shading that the movie generator's run uses,
    // so the movie matches the reference rounds built from width, height and fps below.
    defaults.setValue(QStringLiteral("MovieWidth"), width);
    defaults.setValue(QStringLiteral("MovieHeight"), height);
    defaults.setValue(QStringLiteral("MovieFrameRate"), fps);
    defaults.setValue(QStringLiteral("MovieShouldPreview"), true);

    AppDelegate delegate(defaults);
    LumaroamController* controller = nullptr;
    bool shown = false;
    // shown only ever goes from false to true: it latches on the first complete frame and tells
    // the wait below that the house has arrived.
    delegate.setControllerCreatedHook([&](LumaroamController& c) {
        controller = &c;
        QObject::connect(&c, &LumaroamController::didShowFrame, &c,
                         [&](bool isDone) { shown = shown || isDone; });
    });
    QString error;
    if (!delegate.applicationDidFinishLaunching(&error)) {
        std::fprintf(stderr, "bench_app_movie: %s\n", qPrintable(error));
        return 1;
    }
    QProcess plugin;
    plugin.setProcessEnvironment(PluginEnvironment(dir));
    plugin.start(QStringLiteral(LR_PLUGIN_PATH), {"--store", dir.filePath("model.store")});
    // Waits up to 300 000 ms, five minutes, for the plug-in's push to reach a complete frame.
    if (!RunUntil([&] { return shown; }, 300000)) {
        std::fprintf(stderr, "bench_app_movie: the sample house did not arrive: %s\n",
                     plugin.readAllStandardError().constData());
        return 1;
    }
    LumaroamRenderer& adapter = *controller->renderer();
    MovieGenerator& generator = *controller->movieGenerator();
    auto tour = SampleHouseTour();
    // The smoke run keeps only the first two key frames, which gives a short tour.
    if (smoke)
        tour->keyFrames.resize(2);

    // Frames rendered for the movie and the renderer's times for them.
    Round* counting = nullptr;
    // Only complete frames of the movie's size count toward the current round; frames at any other
    // size, such as the window's, are skipped. Each counted frame adds both its render time and
    // its antialiasing time.
    QObject::connect(&adapter, &LumaroamRenderer::didRenderImage, &app,
                     [&](const QImage& image, const RenderInfo& info, bool isDone) {
                         if (counting && isDone && image.size() == QSize(width, height)) {
                             ++counting->rendered;
                             counting->renderSeconds += info.renderTime + info.renderTimeAA;
                         }
                     });

    auto movieRound = [&](int k) {
        Round r;
        const QString path = dir.filePath(QStringLiteral("tour%1.mp4").arg(k));
        bool done = false, written = false;
        QMetaObject::Connection c = QObject::connect(&generator, &MovieGenerator::finished, &app,
                                                     [&](bool ok) { done = true, written = ok; });
        counting = &r;
        const auto start = Clock::now();
        // Any of the three failures, whether refused to start, not finished within ten minutes, or
        // finished unwritten, ends the process, because later rounds could not be compared.
        if (!generator.startMovie(tour, path) || !RunUntil([&] { return done; }, 600000) || !written) {
            std::fprintf(stderr, "bench_app_movie: the movie failed\n");
            std::exit(1);
        }
        r.seconds = Seconds(start);
        counting = nullptr;
        QObject::disconnect(c);
        // Wait for the window's restored frame so that it does not overlap the next round.
        adapter.requests().stop();
        return r;
    };

    KeepingSink sink;
    auto renderRound = [&](bool keep) {
        Round r;
        PresetAnimationRenderer target(adapter.requests(), adapter.background(), adapter.pluginLink(),
                                       adapter.settings());
        adapter.requests().stop();
        std::unique_ptr<presets::MovieAnimation> animation = tour->CreateMovieAnimation(
            target, width, height, fps, LumaroamRenderer::antialiasIndex(QStringLiteral("4x")), 1.0f);
        animation->SetPreview(true);
        MovieAnimationPath path(*animation);
        // Assigning a fresh sink clears both frames and kept, which is why main moves kept out
        // straight after the first round.
        sink = KeepingSink();
        sink.keep = keep;
        bool ended = false;
        movie::MovieFrameLoop loop(path, sink, {}, [&](movie::MovieEnd) { ended = true; });
        QMetaObject::Connection c =
            QObject::connect(&adapter, &LumaroamRenderer::didRenderImage, &app,
                             [&](const QImage& image, const RenderInfo&, bool isDone) {
                                 if (!isDone || image.size() != QSize(width, height))
                                     return;
                                 // The shared owner keeps the QImage alive for as long as the loop
                                 // holds the pixel pointer taken from it.
                                 auto owner = std::make_shared<const QImage>(image);
                                 loop.DidRenderFrame({{owner->constBits(), owner->width(), owner->height(),
                                                       int(owner->bytesPerLine())},
                                                      owner});
                             });
        counting = &r;
        const auto start = Clock::now();
        loop.Start();
        // The wait's result is ignored, so a round that hits the ten-minute limit is still timed
        // and counted.
        RunUntil([&] { return ended; }, 600000);
        r.seconds = Seconds(start);
        counting = nullptr;
        QObject::disconnect(c);
        // The frame count comes from the sink: every frame the loop appended, held frames
        // included.
        r.frames = sink.frames;
        animation->Finish();
        adapter.requests().stop();
        return r;
    };

    std::vector<double> movieFps, renderFps, ratio, renderShare, movieSeconds, renderOnlySeconds;
    int frames = 0, rendered = 0;
    std::vector<std::vector<uint8_t>> kept;  // the frames of the first reference round
    for (int k = 0; k < rounds; ++k) {
        // The reference round runs first in each round, with the movie round straight after. Only
        // the first reference round keeps its frames.
        const Round reference = renderRound(k == 0);
        if (k == 0)
            kept = std::move(sink.kept);
        Round movie = movieRound(k);
        // The movie round's frame count is taken from its reference round. frames and rendered end
        // up holding the last round's values.
        movie.frames = reference.frames;  // the same tour, the same frames
        frames = movie.frames;
        rendered = movie.rendered;
        movieSeconds.push_back(movie.seconds);
        renderOnlySeconds.push_back(reference.seconds);
        movieFps.push_back(movie.frames / movie.seconds);
        renderFps.push_back(reference.frames / reference.seconds);
        ratio.push_back(movie.seconds / reference.seconds);
        // Despite its name, this holds the seconds of rendering inside each movie, summed from the
        // renderer's own frame times.
        renderShare.push_back(movie.renderSeconds);
    }

    // The RGB hand-off of one frame, timed alone on the renderer's frame layout.
    const int rowBytes = RendererRowBytes(width);
    // A constant-filled frame in the renderer's layout. It is converted once for each frame the
    // last movie round rendered, and each result is discarded.
    std::vector<uint8_t> source(size_t(rowBytes) * height, 90);
    const auto convertStart = Clock::now();
    for (int i = 0; i < rendered; ++i)
        ConvertRendererFrame(source.data(), width, height, rowBytes);
    const double convertSeconds = Seconds(convertStart);

    // Encoding the kept frames alone, with the movie's settings.
    movie::MovieEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frameRate = fps;
    std::string encoderError;
    auto encoder =
        movie::LumaroamMovieEncoder::Create(dir.filePath("alone.mp4").toStdString(), settings, &encoderError);
    if (!encoder) {
        std::fprintf(stderr, "bench_app_movie: %s\n", encoderError.c_str());
        return 1;
    }
    std::mutex mutex;
    std::condition_variable ready;
    bool readyFlag = false;
    // Runs on the encoder's side. It sets the flag under the mutex, and the wait below rechecks
    // the flag, so a wake-up that comes early or spuriously is handled.
    encoder->SetReadyHandler([&] {
        std::lock_guard lock(mutex);
        readyFlag = true;
        ready.notify_all();
    });
    const auto encodeStart = Clock::now();
    encoder->Start();
    for (const std::vector<uint8_t>& f : kept) {
        const movie::RgbFrame frame{f.data(), width, height, width * 3};
        for (;;) {
            {
                std::lock_guard lock(mutex);
                // The flag is cleared before each attempt, not after, so a ready call that lands
                // while EncodeOneFrame is returning NotReady still leaves the flag set and the
                // wait returns at once.
                readyFlag = false;
            }
            const movie::AppendResult result = encoder->EncodeOneFrame(frame);
            // Any result other than NotReady moves on to the next frame.
            if (result != movie::AppendResult::NotReady)
                break;
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return readyFlag; });
        }
    }
    // Stop is inside the timed span, so finishing the file counts toward the encode time.
    encoder->Stop();
    const double encodeSeconds = Seconds(encodeStart);

    std::printf(
        "movie of the sample house's tour, %d x %d at %d fps, preview shading: %d frames, %d rendered\n",
        width, height, fps, frames, rendered);
    std::printf("  (the machine is shared with other builds: figures are noisy)\n");
    Summary("movie, s", movieSeconds);
    Summary("render + hand-off only, s", renderOnlySeconds);
    Summary("movie fps end to end", movieFps);
    Summary("render-only fps", renderFps);
    Summary("ratio movie/render-only", ratio);
    Summary("rendering in a movie, s", renderShare);
    std::printf("  hand-off to RGB of %d frames alone: %.3f s\n", rendered, convertSeconds);
    std::printf("  encoding %zu frames alone:        %.3f s\n", kept.size(), encodeSeconds);
    // The plug-in is killed only after all the output has been printed, with up to five seconds
    // for it to exit.
    plugin.kill();
    plugin.waitForFinished(5000);
    return 0;
}
