// Writing and reading a scene with one 2048 x 2048 float texture, against zlib's own compress and
// uncompress of the same payload in the same run. Prints each time and our/zlib ratio.
// LR_BENCH_SMOKE=1: a 64 x 64 texture, one round.
#include "qvn/Scene.h"
#include "qvn/Serializer.h"

#include <boost/make_shared.hpp>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Calls setup and then work, rounds times, timing only work, and returns the fastest time; with
// zero rounds the result stays 1e30.
double BestSeconds(
    int rounds, const std::function<void()>& work, const std::function<void()>& setup = [] {}) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        setup();
        const auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A light map as the generator makes them: smooth float RGBA with a little noise.
qvn::ScenePtr SceneWithFloatTexture(int size) {
    auto texture = boost::make_shared<qvn::Texture>(qvn::Texture::kLightMap, L"atlas", L"");
    texture->width = texture->height = size;
    // Bytes per row are four 4-byte floats per texel, so 32768 at 2048 wide.
    texture->pitch = 16 * size;
    texture->format = qvn::Texture::kRGBA32F;
    std::vector<float> texels(static_cast<size_t>(size) * size * 4);
    uint32_t noise = 12345;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top 8 bits divided by 4096 give a jitter from 0 to about 0.062.
            const float jitter = static_cast<float>(noise >> 24) / 4096.0f;
            float* t = &texels[(static_cast<size_t>(y) * size + x) * 4];
            t[0] = 0.5f + 0.4f * std::sin(x * 0.01f) + jitter;
            t[1] = 0.5f + 0.4f * std::cos(y * 0.013f) + jitter;
            t[2] = 0.3f + jitter;
            t[3] = 1.0f;
        }
    }
    // At 2048 the size passed is 2048 * 2048 * 16 = 67,108,864 bytes, which fits in int32_t.
    texture->SetData(static_cast<int32_t>(texels.size() * sizeof(float)), texels.data());
    auto node = boost::make_shared<qvn::Node>(L"node");
    node->SetObject(boost::make_shared<qvn::Object>(L"object"), qvn::Matrix4::Identity());
    node->lightMap = texture;
    auto scene = boost::make_shared<qvn::Scene>();
    scene->AddNode(node);
    return scene;
}

std::string WriteScene(const qvn::ScenePtr& scene) {
    std::ostringstream out;
    qvn::Serializer writer(out);
    // PreSerialize is called before Write; a failed write aborts, so timings never cover a failed
    // file.
    writer.PreSerialize(scene);
    if (!writer.Write())
        std::abort();
    // Moving the stream lets str() hand over its buffer rather than copy it (C++20).
    return std::move(out).str();
}

std::string Gunzip(const std::string& file) {
    z_stream z{};
    // A window of 15 plus 16 tells zlib to expect a gzip header, so the written file must be gzip
    // data.
    inflateInit2(&z, 15 + 16);
    std::string out;
    std::vector<char> chunk(1 << 20);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    z.avail_in = static_cast<uInt>(file.size());
    int r = Z_OK;
    // Inflate fills the 1 MiB chunk and the bytes produced are appended; Z_STREAM_END ends the
    // loop normally, and any other code ends it and aborts below.
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        r = inflate(&z, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - z.avail_out);
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END)
        std::abort();
    return out;
}

}  // namespace

int main() {
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const int size = smoke ? 64 : 2048;
    const int rounds = smoke ? 1 : 3;
    const qvn::ScenePtr scene = SceneWithFloatTexture(size);
    const std::string file = WriteScene(scene);
    // The uncompressed scene bytes: zlib's side compresses exactly what the serializer wrote.
    const std::string payload = Gunzip(file);

    // Both sides produce their result in fresh memory, as a reader or writer of a new file must.
    std::unique_ptr<Bytef[]> compressed;
    uLongf compressedSize = 0;
    const double write = BestSeconds(rounds, [&] { WriteScene(scene); });
    const double zlibCompress = BestSeconds(rounds, [&] {
        // Reset every round, because compress2 overwrites it with the size it actually used; the
        // bound and the allocation stay inside the timing, as fresh output memory does on our
        // side.
        compressedSize = compressBound(payload.size());
        compressed.reset(new Bytef[compressedSize]);
        if (compress2(compressed.get(), &compressedSize, reinterpret_cast<const Bytef*>(payload.data()),
                      payload.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
            std::abort();
    });
    std::unique_ptr<std::istringstream> in;
    // A reader consumes its stream, so the setup builds a new one from the file before each round,
    // outside the timing.
    const double read = BestSeconds(
        rounds,
        [&] {
            qvn::Serializer reader(*in);
            if (!reader.Read())
                std::abort();
        },
        [&] { in = std::make_unique<std::istringstream>(file); });
    const double zlibUncompress = BestSeconds(rounds, [&] {
        // The exact size is known beforehand; uncompress fails if the buffer is too small.
        uLongf restoredSize = payload.size();
        std::unique_ptr<Bytef[]> restored(new Bytef[restoredSize]);
        if (uncompress(restored.get(), &restoredSize, compressed.get(), compressedSize) != Z_OK)
            std::abort();
    });

    std::printf("scene with one %dx%d float texture: payload %.1f MiB, file %.1f MiB (zlib %.1f MiB)\n", size,
                size, payload.size() / 1048576.0, file.size() / 1048576.0, compressedSize / 1048576.0);
    // A ratio above 1 means our side took longer than zlib on the same data.
    std::printf("write   %8.3f s   zlib compress   %8.3f s   ratio %.2f\n", write, zlibCompress,
                write / zlibCompress);
    std::printf("read    %8.3f s   zlib uncompress %8.3f s   ratio %.2f\n", read, zlibUncompress,
                read / zlibUncompress);
    return 0;
}
