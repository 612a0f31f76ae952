/*
 * Draws the sky and its cloud layers, either with two OpenGL shader programs or, when a processor
 * target is set, through ProcessorSky with the same parameters. Initialize loads sky.conf, and
 * every draw checks that it succeeded. SetCameraMatrix and SetProjectionMatrix store the matrices
 * that both paths read. Each draw call recomputes a SunState from the conditions' time and place
 * with ComputeSun, then turns it into SkyParameters or CloudLight. On the OpenGL path the programs
 * are linked lazily by EnsurePrograms, which needs a current EGL context. Clouds are blended over
 * whatever the target already holds, so DrawSky comes before DrawObjects.
 */
#include "sky/SkyModel.h"

#include "base/Log.h"
#include "sky/PreethamSky.h"
#include "sky/SkyShaders.h"
#include "sky/SunLight.h"
#include "sky/SunPosition.h"

#include <GL/glew.h>
#include <EGL/egl.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace sky {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Sunlight on a surface facing the sun, in the sky's luminance units (kcd/m^2 times pi).
constexpr double kSunIlluminance = 100.0;

// A Hermite ramp: 0 at or below a, 1 at or above b, and smooth between. For example, a = -12, b =
// -1 and x = -6.5 give t = 0.5 and a result of 0.5. The caller must keep a != b.
double Smoothstep(double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Noise level of the cloud shader above which a fraction `coverage` of the layer is cloud: the
// noise is close to normal with mean 0.5 and deviation 0.128 (upper quantile by Abramowitz and
// Stegun 26.2.23).
double CoverageThreshold(double coverage) {
    // The clamp keeps the logarithm below finite, since a coverage of 0 or 1 would reach log(0).
    const double p = std::clamp(coverage, 0.001, 0.999);
    const auto upper = [](double q) {
        const double t = std::sqrt(-2.0 * std::log(q));
        return t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                       (1.0 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t);
    };
    // Only the upper tail is approximated, so the lower half uses symmetry. Higher coverage lowers
    // the threshold: a coverage near 0.16 gives z of about 1 and a threshold of about 0.628, while
    // 0.5 gives about 0.5.
    const double z = p < 0.5 ? upper(p) : -upper(1.0 - p);
    return 0.5 + 0.128 * z;
}

// The object when its status is set; otherwise its log goes to the log and it is deleted.
unsigned Checked(GLuint object, GLenum status, PFNGLGETSHADERIVPROC getStatus,
                 PFNGLGETSHADERINFOLOGPROC getLog, PFNGLDELETESHADERPROC remove, const char* failure) {
    // Shaders and programs share this routine by passing their own status, log and delete
    // functions. It returns 0 on failure.
    GLint ok = 0;
    getStatus(object, status, &ok);
    if (ok)
        return object;
    // The zeroed buffer and the size minus one keep the log null-terminated even when it is
    // truncated.
    char log[2048] = {};
    getLog(object, sizeof log - 1, nullptr, log);
    Log("Sky: %s: %s", failure, log);
    remove(object);
    return 0;
}

unsigned CompileShader(GLenum kind, const char* prefix, const char* source) {
    const GLuint shader = glCreateShader(kind);
    const char* parts[2] = {prefix, source};
    // With a prefix, GL joins the two null-terminated strings, so every fragment shader gets
    // kFragmentShaderCommon in front of its own source.
    glShaderSource(shader, prefix ? 2 : 1, prefix ? parts : &source, nullptr);
    glCompileShader(shader);
    return Checked(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, glDeleteShader,
                   "shader does not compile");
}

unsigned LinkProgram(const char* vertexSource, const char* fragmentSource) {
    const unsigned vertex = CompileShader(GL_VERTEX_SHADER, nullptr, vertexSource);
    const unsigned fragment = CompileShader(GL_FRAGMENT_SHADER, kFragmentShaderCommon, fragmentSource);
    // If either shader fails, the other one is deleted so it does not leak, and 0 tells the caller
    // nothing was linked.
    if (!vertex || !fragment) {
        if (vertex)
            glDeleteShader(vertex);
        if (fragment)
            glDeleteShader(fragment);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Attached shaders are only flagged for deletion here; GL frees them together with the
    // program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return Checked(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, glDeleteProgram,
                   "shader program does not link");
}

// A single triangle whose corners lie outside the screen square covers all of it, and the excess
// is clipped.
void DrawFullScreen() {
    glBegin(GL_TRIANGLES);
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(3.0f, -1.0f);
    glVertex2f(-1.0f, 3.0f);
    glEnd();
}

// The part of the screen square where the view looks above the horizon (world direction y >= 0,
// with a margin), as a convex polygon of up to 5 corners in normalised device coordinates. The
// cloud shader discards every pixel below the horizon anyway; drawing only this part spares the
// rasteriser half of most faces and all of the downward one.
int AboveHorizon(const double modelView[16], const double projection[16], float corners[5][2]) {
    // The world y of the view vector ((x + P20) / P00, (y + P21) / P11, -1) is linear in x and y.
    const double a = modelView[4] / projection[0], b = modelView[5] / projection[5];
    const double c = modelView[4] * projection[8] / projection[0] +
                     modelView[5] * projection[9] / projection[5] - modelView[6];
    // The 0.02 margin keeps pixels just below the horizon, so the clipped edge never cuts into
    // visible cloud.
    auto f = [&](const float* p) { return a * p[0] + b * p[1] + c + 0.02; };
    static const float kSquare[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    // Clips the square against the half-plane f >= 0. Each inside corner is kept, and a crossing
    // point is added on every edge whose ends lie on different sides, so one cut leaves at most 5
    // corners.
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        const float* p = kSquare[i];
        const float* q = kSquare[(i + 1) % 4];
        const double fp = f(p), fq = f(q);
        if (fp >= 0.0) {
            corners[n][0] = p[0], corners[n][1] = p[1];
            ++n;
        }
        if ((fp >= 0.0) != (fq >= 0.0)) {
            // The fraction along p to q where f reaches zero. For example, fp = 0.3 and fq = -0.1
            // give t = 0.75.
            const double t = fp / (fp - fq);
            corners[n][0] = static_cast<float>(p[0] + t * (q[0] - p[0]));
            corners[n][1] = static_cast<float>(p[1] + t * (q[1] - p[1]));
            ++n;
        }
    }
    // Fewer than three corners enclose no area, and 0 tells the caller that nothing lies above the
    // horizon.
    return n >= 3 ? n : 0;
}

void DrawPolygon(const float corners[5][2], int n) {
    glBegin(GL_TRIANGLE_FAN);
    for (int i = 0; i < n; ++i)
        glVertex2f(corners[i][0], corners[i][1]);
    glEnd();
}

void Uniform1f(unsigned program, const char* name, double v) {
    // GL ignores location -1, so a uniform that a program lacks is skipped silently.
    glUniform1f(glGetUniformLocation(program, name), static_cast<float>(v));
}

void Uniform3f(unsigned program, const char* name, const double v[3]) {
    glUniform3f(glGetUniformLocation(program, name), static_cast<float>(v[0]), static_cast<float>(v[1]),
                static_cast<float>(v[2]));
}

void UniformArray(unsigned program, const char* name, const double* v, int n) {
    // n must not exceed 8; every caller here passes 5.
    float f[8];
    for (int i = 0; i < n; ++i)
        f[i] = static_cast<float>(v[i]);
    glUniform1fv(glGetUniformLocation(program, name), n, f);
}

// Succeeds only for exactly n finite numbers with nothing after them. With n = 3, "1 2 3" passes,
// but "1 2" and "1 2 3 x" fail.
bool ReadValues(std::istringstream& in, double* values, int n) {
    for (int i = 0; i < n; ++i)
        if (!(in >> values[i]) || !std::isfinite(values[i]))
            return false;
    std::string rest;
    return !(in >> rest);
}

}  // namespace

// Parses into a copy and assigns it only when every line passes, so a bad file leaves the current
// settings as they were. Keys the file omits keep the defaults of a fresh SkyConfig, and a
// repeated key takes its last value.
bool SkyConfig::Load(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        Log("Sky: cannot read %s", path.c_str());
        return false;
    }
    SkyConfig loaded;
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        // Text from a '#' onward is a comment and is dropped before '=' is sought.
        line = line.substr(0, line.find('#'));
        const size_t equals = line.find('=');
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::istringstream keyStream(line.substr(0, equals)),
            values(equals == std::string::npos ? "" : line.substr(equals + 1));
        std::string key;
        keyStream >> key;
        // A non-blank line without '=' fails the whole load, as does an unknown key.
        bool ok = equals != std::string::npos;
        if (ok && key == "turbidity") {
            // Turbidity must lie in [1.7, 10].
            ok = ReadValues(values, &loaded.turbidity, 1) && loaded.turbidity >= 1.7 &&
                 loaded.turbidity <= 10.0;
        } else if (ok && key == "exposure") {
            ok = ReadValues(values, &loaded.exposure, 1) && loaded.exposure > 0.0;
        } else if (ok && key == "ground_albedo") {
            ok = ReadValues(values, loaded.groundAlbedo, 3) &&
                 std::all_of(loaded.groundAlbedo, loaded.groundAlbedo + 3,
                             [](double v) { return v >= 0.0 && v <= 1.0; });
        } else if (ok && key == "night_colour") {
            ok = ReadValues(values, loaded.nightColour, 3) &&
                 std::all_of(loaded.nightColour, loaded.nightColour + 3, [](double v) { return v >= 0.0; });
        } else {
            ok = false;
        }
        if (!ok) {
            Log("Sky: bad line %d in %s", lineNumber, path.c_str());
            return false;
        }
    }
    *this = loaded;
    return true;
}

// Rebuilt by ComputeSun on each draw or query and never cached.
struct SkyModel::SunState {
    SunLight light;
    double zenith[3];   // sky radiance straight up, red, green, blue
    double horizon[3];  // sky radiance at the horizon, away from the sun
    double twilight;
};

SkyModel::SkyModel() : processor_(std::make_unique<ProcessorSky>()) {}

SkyModel::~SkyModel() {
    // The caller makes this atmosphere's context current first, as for every drawing call.
    if (skyProgram_)
        glDeleteProgram(skyProgram_);
    if (cloudProgram_)
        glDeleteProgram(cloudProgram_);
}

int SkyModel::Initialize(int, const char* resourcePath, bool, void*) {
    // Only the resource path is used. Without a successful call, every draw returns false.
    if (!resourcePath || !*resourcePath)
        return E_RESOURCES_PATH_INVALID;
    if (!config_.Load(std::string(resourcePath) + "/sky.conf"))
        return E_CONFIGURATION_FILE_NOT_FOUND;
    initialized_ = true;
    return E_NOERROR;
}

void SkyModel::SetHaze(float red, float green, float blue, double depth, double density) {
    hazeColour_[0] = red, hazeColour_[1] = green, hazeColour_[2] = blue;
    // Negative depths and densities become 0, and so do NaN and infinite ones.
    hazeDepth_ = std::isfinite(depth) ? std::max(depth, 0.0) : 0.0;
    hazeDensity_ = std::isfinite(density) ? std::max(density, 0.0) : 0.0;
}

void SkyModel::SetCameraMatrix(const double matrix[16]) {
    std::copy(matrix, matrix + 16, modelView_);
}

void SkyModel::SetProjectionMatrix(const double matrix[16]) {
    std::copy(matrix, matrix + 16, projection_);
}

SkyModel::SunState SkyModel::ComputeSun() const {
    const AtmosphericConditions& c = GetConditions();
    const LocalTime& t = c.GetTime();
    // Daylight saving is applied as one extra hour of time zone.
    const double julianDay = LocalTimeToJulianDay(t.year, t.month, t.day, t.hour, t.minute, t.seconds,
                                                  t.timeZone + (t.daylightSaving ? 1.0 : 0.0));
    SunState s;
    s.light =
        ComputeSunLight(julianDay, c.GetLocation().latitude, c.GetLocation().longitude, config_.turbidity);
    const double e = s.light.elevation;
    // Full below-horizon sky light dims smoothly under the horizon. For example, e = -6 gives
    // exp(-3), about 0.05.
    s.twilight = e >= 0.0 ? 1.0 : std::exp(e / 2.0);
    // The sun's zenith angle is floored at 89.5 degrees, so a sun below the horizon still yields
    // the model's near-horizon sky.
    const PreethamSky sky((90.0 - std::max(e, 0.5)) * kPi / 180.0, config_.turbidity);
    double Y, x, y;
    // Evaluated at the zenith, whose angle to the sun is 90 - e degrees.
    sky.Evaluate(0.0, (90.0 - e) * kPi / 180.0, Y, x, y);
    XyYToLinearRGB(x, y, Y, s.zenith);
    // A horizon point 90 degrees from both the zenith and the sun.
    sky.Evaluate(0.5 * kPi, 0.5 * kPi, Y, x, y);
    XyYToLinearRGB(x, y, Y, s.horizon);
    for (int i = 0; i < 3; ++i) {
        // Negative RGB components from the conversion are cut to 0. As the twilight factor falls,
        // each colour tends to nightColour.
        s.zenith[i] = std::max(s.zenith[i], 0.0) * s.twilight + config_.nightColour[i];
        s.horizon[i] = std::max(s.horizon[i], 0.0) * s.twilight + config_.nightColour[i];
    }
    return s;
}

// Links both programs once. After a failure it never retries, and a program that did link is kept
// for the destructor to delete.
bool SkyModel::EnsurePrograms() {
    if (skyProgram_ && cloudProgram_)
        return true;
    if (programsFailed_)
        return false;
    // Drawing with OpenGL needs a current context: the offscreen target makes one only for a model
    // that cannot draw on the processor, and a background of cube maps asks for a sky it never reads.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT)
        return false;
    skyProgram_ = LinkProgram(kFullScreenVertexShader, kSkyFragmentShader);
    cloudProgram_ = LinkProgram(kFullScreenVertexShader, kCloudFragmentShader);
    programsFailed_ = !skyProgram_ || !cloudProgram_;
    return !programsFailed_;
}

// Both this method and ProcessorFace build the matrix whose row r, column c is modelView_[r*4+c].
// It is written column-major here for GL and row-major there, so both paths see the same turn.
void SkyModel::SetViewUniforms(unsigned program) {
    // The view matrix only turns: the world direction of a view vector is its transpose times it.
    float toWorld[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            toWorld[c * 3 + r] = static_cast<float>(modelView_[r * 4 + c]);
    glUniformMatrix3fv(glGetUniformLocation(program, "viewToWorld"), 1, GL_FALSE, toWorld);
    // P00, P11, P20 and P21 are elements 0, 5, 8 and 9 of the column-major projection.
    glUniform4f(glGetUniformLocation(program, "projection"), static_cast<float>(projection_[0]),
                static_cast<float>(projection_[5]), static_cast<float>(projection_[8]),
                static_cast<float>(projection_[9]));
    Uniform1f(program, "exposure", config_.exposure);
}

// Returns true when a target is set, or when a processor model is given a null buffer, which
// clears the target so drawing falls back to OpenGL. A model that is not on the processor always
// gets false, and so does a non-null buffer with size <= 0.
bool SkyModel::SetProcessorTarget(uint8_t* bgra, int size) {
    if (!onProcessor_ || !bgra || size <= 0) {
        target_ = nullptr;
        targetSize_ = 0;
        return onProcessor_ && !bgra;
    }
    target_ = bgra;
    targetSize_ = size;
    return true;
}

FaceView SkyModel::ProcessorFace() const {
    FaceView view;
    // The shaders' view matrix: the transpose of the turn in the model-view matrix.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            view.toWorld[r * 3 + c] = static_cast<float>(modelView_[r * 4 + c]);
    view.projection[0] = static_cast<float>(projection_[0]);
    view.projection[1] = static_cast<float>(projection_[5]);
    view.projection[2] = static_cast<float>(projection_[8]);
    view.projection[3] = static_cast<float>(projection_[9]);
    view.size = targetSize_;
    view.bgra = target_;
    return view;
}

SkyParameters SkyModel::SkyPassParameters(const SunState& sun, bool drawSunAndMoon) const {
    const double e = sun.light.elevation;
    const PreethamSky sky((90.0 - std::max(e, 0.5)) * kPi / 180.0, config_.turbidity);
    SkyParameters p;
    // Direct sunlight on the ground scales with the sine of the elevation and is 0 below the
    // horizon.
    const double sunHeight = std::max(std::sin(e * kPi / 180.0), 0.0);
    for (int i = 0; i < 3; ++i) {
        // Illuminance is sun plus sky; dividing by pi below gives a Lambertian ground's radiance.
        // A sun of colour 1 at 30 degrees gives 50 from the direct term.
        const double light = sun.light.colour[i] * kSunIlluminance * sunHeight + kPi * 1.2 * sun.zenith[i];
        p.groundColour[i] = config_.groundAlbedo[i] * light / kPi;
        p.sunDir[i] = sun.light.direction[i];
        p.sunColour[i] = sun.light.colour[i];
        p.nightColour[i] = config_.nightColour[i];
        p.hazeColour[i] = hazeColour_[i];
    }
    std::copy(sky.CoefficientsY(), sky.CoefficientsY() + 5, p.coeffY);
    std::copy(sky.Coefficientsx(), sky.Coefficientsx() + 5, p.coeffX);
    std::copy(sky.Coefficientsy(), sky.Coefficientsy() + 5, p.coeffYc);
    p.scale[0] = sky.ScaleY(), p.scale[1] = sky.Scalex(), p.scale[2] = sky.Scaley();
    p.twilight = sun.twilight;
    // The glow reaches 1.5 for elevations from -1 to 1 degree. For example, e = -6.5 or e = 5.5
    // each give 0.75.
    p.glow = 1.5 * Smoothstep(-12.0, -1.0, e) * (1.0 - Smoothstep(1.0, 10.0, e));
    // 1 at or below -4 degrees and 0 at or above 8, with 0.5 at 2 degrees.
    p.dusk = 1.0 - Smoothstep(-4.0, 8.0, e);
    p.hazeDepth = hazeDepth_;
    p.hazeDensity = hazeDensity_;
    // The sun disc is drawn only when the caller asks for it and the sun is above -1 degree.
    p.drawSun = drawSunAndMoon && e > -1.0;
    p.exposure = config_.exposure;
    return p;
}

CloudLight SkyModel::CloudPassLight(const SunState& sun) const {
    CloudLight l;
    for (int i = 0; i < 3; ++i) {
        l.sunDir[i] = sun.light.direction[i];
        // A sun of colour 1 gives about 66.8.
        l.direct[i] = sun.light.colour[i] * kSunIlluminance * 0.7 / kPi * 3.0;
        l.ambient[i] = sun.zenith[i];
        l.horizon[i] = sun.horizon[i];
    }
    l.exposure = config_.exposure;
    return l;
}

bool SkyModel::DrawSky(bool drawSky, bool, double, bool, bool clearDepth, bool drawSunAndMoon) {
    if (!initialized_ || !drawSky)
        return false;
    const SunState sun = ComputeSun();
    const SkyParameters p = SkyPassParameters(sun, drawSunAndMoon);
    // The processor path skips OpenGL altogether, including the depth clear.
    if (target_) {
        processor_->DrawSky(ProcessorFace(), p);
        return true;
    }
    if (!EnsurePrograms())
        return false;

    if (clearDepth)
        glClear(GL_DEPTH_BUFFER_BIT);
    // The sky writes no depth. The depth mask is restored afterwards, but depth testing stays
    // disabled.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glUseProgram(skyProgram_);
    SetViewUniforms(skyProgram_);
    Uniform3f(skyProgram_, "sunDir", p.sunDir);
    Uniform3f(skyProgram_, "sunColour", p.sunColour);
    Uniform1f(skyProgram_, "sunElevation", sun.light.elevation);
    UniformArray(skyProgram_, "coeffY", p.coeffY, 5);
    UniformArray(skyProgram_, "coeffX", p.coeffX, 5);
    UniformArray(skyProgram_, "coeffYc", p.coeffYc, 5);
    Uniform3f(skyProgram_, "scale", p.scale);
    Uniform1f(skyProgram_, "twilight", p.twilight);
    Uniform1f(skyProgram_, "glow", p.glow);
    Uniform1f(skyProgram_, "dusk", p.dusk);
    Uniform3f(skyProgram_, "nightColour", p.nightColour);
    Uniform3f(skyProgram_, "groundColour", p.groundColour);
    Uniform3f(skyProgram_, "hazeColour", p.hazeColour);
    Uniform1f(skyProgram_, "hazeDepth", p.hazeDepth);
    Uniform1f(skyProgram_, "hazeDensity", p.hazeDensity);
    glUniform1i(glGetUniformLocation(skyProgram_, "drawSun"), p.drawSun);
    DrawFullScreen();
    glUseProgram(0);
    glDepthMask(GL_TRUE);
    return true;
}

bool SkyModel::DrawObjects(bool drawClouds, bool, bool, float) {
    if (!initialized_ || !drawClouds)
        return false;
    const auto& layers = GetConditions().GetCloudLayers();
    // No layers counts as success with nothing drawn.
    if (layers.empty())
        return true;
    // Only the OpenGL path needs the programs.
    if (!target_ && !EnsurePrograms())
        return false;

    float corners[5][2];
    // The horizon test also ends the processor path early, though only the OpenGL path uses the
    // corners.
    const int cornerCount = AboveHorizon(modelView_, projection_, corners);
    if (cornerCount == 0)
        return true;  // a view below the horizon shows no cloud

    std::vector<const CloudLayer*> order;
    // Layers that are not generated, or that have zero coverage, are left out.
    for (const auto& layer : layers)
        if (layer->IsGenerated() && layer->GetCoverage() > 0.0)
            order.push_back(layer.get());
    // Highest first: each lower layer is blended over the ones above it.
    std::stable_sort(order.begin(), order.end(), [](const CloudLayer* a, const CloudLayer* b) {
        return a->GetBaseAltitude() > b->GetBaseAltitude();
    });

    const CloudLight light = CloudPassLight(ComputeSun());
    if (!target_) {
        glUseProgram(cloudProgram_);
        SetViewUniforms(cloudProgram_);
        Uniform3f(cloudProgram_, "sunDir", light.sunDir);
        Uniform3f(cloudProgram_, "direct", light.direct);
        Uniform3f(cloudProgram_, "ambient", light.ambient);
        Uniform3f(cloudProgram_, "horizon", light.horizon);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        // Premultiplied clouds over the sky; the target keeps its opaque alpha.
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    }
    double sunlight = 1.0;
    for (const CloudLayer* l : order) {
        CloudLayerParameters p;
        p.type = l->GetType();
        p.infinite = l->GetIsInfinite();
        p.fade = l->GetFadeTowardEdges();
        // The altitude is floored at 1.
        p.altitude = std::max(l->GetBaseAltitude(), 1.0);
        p.thickness = std::max(l->GetThickness(), 0.0);
        p.threshold = CoverageThreshold(l->GetCoverage());
        p.coverage = std::clamp(l->GetCoverage(), 0.0, 1.0);
        p.extent[0] = static_cast<float>(l->GetBaseLength());
        p.extent[1] = static_cast<float>(l->GetBaseWidth());
        p.position[0] = static_cast<float>(l->GetLayerPositionX());
        p.position[1] = static_cast<float>(l->GetLayerPositionZ());
        // The seed's lowest three decimal digits and the next three are scaled separately. For
        // example, 123456 gives 456 * 0.731 = 333.3 and 123 * 0.519 = 63.8.
        p.seed[0] = static_cast<float>(l->GetSeed() % 1000u) * 0.731f;
        p.seed[1] = static_cast<float>(l->GetSeed() / 1000u % 1000u) * 0.519f;
        p.sunlight = sunlight;
        if (target_) {
            processor_->DrawCloudLayer(ProcessorFace(), light, p);
        } else {
            glUniform1i(glGetUniformLocation(cloudProgram_, "layerType"), p.type);
            glUniform1i(glGetUniformLocation(cloudProgram_, "layerInfinite"), p.infinite);
            glUniform1i(glGetUniformLocation(cloudProgram_, "layerFade"), p.fade);
            Uniform1f(cloudProgram_, "layerAltitude", p.altitude);
            Uniform1f(cloudProgram_, "layerThickness", p.thickness);
            Uniform1f(cloudProgram_, "layerThreshold", p.threshold);
            Uniform1f(cloudProgram_, "layerCoverage", p.coverage);
            glUniform2f(glGetUniformLocation(cloudProgram_, "layerExtent"), static_cast<float>(p.extent[0]),
                        static_cast<float>(p.extent[1]));
            glUniform2f(glGetUniformLocation(cloudProgram_, "layerPosition"),
                        static_cast<float>(p.position[0]), static_cast<float>(p.position[1]));
            glUniform2f(glGetUniformLocation(cloudProgram_, "layerSeed"), static_cast<float>(p.seed[0]),
                        static_cast<float>(p.seed[1]));
            Uniform1f(cloudProgram_, "layerSunlight", p.sunlight);
            DrawPolygon(corners, cornerCount);
        }
        // A stratus sheet shades the layers below it.
        if (l->GetType() == STRATUS)
            sunlight *= 1.0 - 0.85 * std::clamp(l->GetCoverage(), 0.0, 1.0);
    }
    if (!target_) {
        glDisable(GL_BLEND);
        glUseProgram(0);
    }
    return true;
}

void SkyModel::GetSunPosition(float* x, float* y, float* z) {
    // The sun is recomputed on each call and narrowed to float.
    const SunState sun = ComputeSun();
    *x = sun.light.direction[0], *y = sun.light.direction[1], *z = sun.light.direction[2];
}

void SkyModel::GetSunColor(float* red, float* green, float* blue) {
    // The sun is recomputed on each call and narrowed to float.
    const SunState sun = ComputeSun();
    *red = sun.light.colour[0], *green = sun.light.colour[1], *blue = sun.light.colour[2];
}

}  // namespace sky
