/*
 * Holds the GLSL source strings for the sky. A vertex shader passes a full-screen quad's corners
 * through as ndc. A shared fragment prefix turns ndc into a world view direction and maps radiance
 * to display values. Two bodies follow it: one draws the sky and ground, the other draws a single
 * cloud layer. Only the prefix has the #version line and the ViewDirection and Display functions,
 * so each body works only when appended to it. Both bodies compute everything from the pixel's
 * direction, so the same uniforms give matching results on any view.
 */
#include "sky/SkyShaders.h"

namespace sky {

// Reads the fixed-function gl_Vertex, so the quad's corners are given directly in normalised
// device coordinates (x and y in [-1, 1]), and depth is fixed at 0.
const char* const kFullScreenVertexShader = R"(#version 130
out vec2 ndc;
void main() {
    ndc = gl_Vertex.xy;
    gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);
}
)";

const char* const kFragmentShaderCommon = R"(#version 130
in vec2 ndc;
out vec4 fragColour;
uniform mat3 viewToWorld;
uniform vec4 projection;  // P[0][0], P[1][1], P[2][0], P[2][1]
uniform float exposure;

vec3 ViewDirection() {
    vec3 v = vec3((ndc.x + projection.z) / projection.x, (ndc.y + projection.w) / projection.y, -1.0);
    return normalize(viewToWorld * v);
}

vec3 Display(vec3 radiance) {
    vec3 c = 1.0 - exp(-max(radiance, 0.0) * exposure);
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c));
}
)";

// Luminance Y and chromaticity x, y each come from the Perez function times a scale; they go to
// XYZ, then to linear sRGB, with negative channels clipped. Clamping d.y to 0.001 keeps 1/cos θ
// finite at the horizon. Haze path length is capped at 50 times hazeDepth: with depth 1 and
// density 0.1, haze is about 10% overhead and 99% at the horizon. The sun disc ramps up between
// about 0.31 and 0.26 degrees from its centre. The ground's fade test also keeps normalize away
// from the zero vector straight down.
const char* const kSkyFragmentShader = R"(
uniform vec3 sunDir;
uniform vec3 sunColour;
uniform float sunElevation;  // degrees, apparent
uniform float coeffY[5];
uniform float coeffX[5];
uniform float coeffYc[5];
uniform vec3 scale;          // zenith Y, x, y over F(0, sun zenith)
uniform float twilight;      // daylight factor: 1 by day, falling after sunset
uniform float glow;          // strength of the twilight glow around the sun
uniform float dusk;          // 0 by day, 1 once the sun is down: the sky turns deeper blue
uniform vec3 nightColour;
uniform vec3 groundColour;
uniform vec3 hazeColour;
uniform float hazeDepth;
uniform float hazeDensity;
uniform bool drawSun;

float Perez(float c[5], float theta, float gamma) {
    float cg = cos(gamma);
    return (1.0 + c[0] * exp(c[1] / cos(theta))) * (1.0 + c[2] * exp(c[3] * gamma) + c[4] * cg * cg);
}

vec3 XyYToRGB(float x, float y, float Y) {
    float X = x * Y / y;
    float Z = (1.0 - x - y) * Y / y;
    return vec3(3.2406 * X - 1.5372 * Y - 0.4986 * Z,
                -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                0.0557 * X - 0.2040 * Y + 1.0570 * Z);
}

vec3 SkyRadiance(vec3 d) {
    float theta = acos(clamp(d.y, 0.001, 1.0));
    float gamma = acos(clamp(dot(d, sunDir), -1.0, 1.0));
    float Y = scale.x * Perez(coeffY, theta, gamma);
    float x = scale.y * Perez(coeffX, theta, gamma);
    float y = scale.z * Perez(coeffYc, theta, gamma);
    vec3 day = max(XyYToRGB(x, y, Y), 0.0) * twilight * mix(vec3(1.0), vec3(0.55, 0.75, 1.4), dusk);
    // Red and orange light low around the set sun, fading upward and away from it.
    vec3 g = vec3(1.0, 0.3, 0.06) * glow * exp(-1.6 * gamma) * exp(-5.0 * max(d.y, 0.0));
    vec3 sky = day + g + nightColour;
    if (hazeDepth > 0.0) {
        float path = hazeDepth / max(d.y, 0.02);
        float haze = 1.0 - exp(-hazeDensity * path);
        sky = mix(sky, hazeColour * (day.g + nightColour.g * 4.0), haze);
    }
    return sky;
}

void main() {
    vec3 d = ViewDirection();
    vec3 radiance;
    if (d.y >= 0.0) {
        radiance = SkyRadiance(d);
        if (drawSun) {
            float c = dot(d, sunDir);
            radiance += sunColour * 40.0 * smoothstep(0.999985, 0.999990, c);
        }
    } else {
        // The ground, fading into the horizon's light with distance. Well below the horizon the
        // horizon's share (below 1e-6) cannot show: the sky model is not evaluated there.
        float fade = exp(d.y * 40.0);
        radiance = groundColour;
        if (fade > 1e-6) {
            vec3 horizon = SkyRadiance(normalize(vec3(d.x, 0.0, d.z)));
            radiance = mix(groundColour, horizon, fade);
        }
    }
    fragColour = vec4(Display(radiance), 1.0);
}
)";

// Fbm sums octaves of value noise at halving amplitude, rotating, scaling by 2.03 and shifting the
// coordinates at each octave. It then divides by the total amplitude (0.96875 for 5 octaves), so
// the result stays in [0, 1). The layer point is where the ray meets the layer's altitude:
// altitude 2000 and d.y 0.1 put it 20000 away, where near = exp(−0.4) ≈ 0.67. Finite layers fade
// over the outer 30% of each half-extent. Cumulus shading samples noise shifted toward the sun,
// with sunDir.y floored at 0.25 to bound the shift. The output colour is premultiplied by alpha.
const char* const kCloudFragmentShader = R"(
// One cloud layer per pass, blended over what is already drawn (highest layer first).
uniform int layerType;          // 1 cirrus, 2 stratus, 3 and 4 cumulus
uniform float layerAltitude;
uniform float layerThickness;
uniform vec2 layerExtent;
uniform vec2 layerPosition;
uniform float layerThreshold;   // noise level above which the layer is cloud
uniform float layerCoverage;
uniform bool layerInfinite;
uniform bool layerFade;
uniform vec2 layerSeed;
uniform float layerSunlight;    // share of the sunlight that the layers above let through
uniform vec3 sunDir;
uniform vec3 direct;    // sunlight on a cloud, kcd/m^2
uniform vec3 ambient;   // skylight on a cloud
uniform vec3 horizon;   // radiance of the far distance

float Hash(vec2 p) {
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

float Noise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(Hash(i), Hash(i + vec2(1.0, 0.0)), f.x), mix(Hash(i + vec2(0.0, 1.0)), Hash(i + vec2(1.0)), f.x), f.y);
}

float Fbm(vec2 p, int octaves) {
    float sum = 0.0, amplitude = 0.5, total = 0.0;
    mat2 turn = mat2(0.8, 0.6, -0.6, 0.8);
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * Noise(p);
        total += amplitude;
        p = turn * p * 2.03 + vec2(17.1, 9.2);
        amplitude *= 0.5;
    }
    return sum / total;
}

void main() {
    vec3 d = ViewDirection();
    if (d.y <= 0.01) discard;
    float distance = layerAltitude / d.y;
    vec2 p = d.xz * distance - layerPosition;
    float edge = 1.0;
    if (!layerInfinite) {
        vec2 inside = 1.0 - abs(p) / (0.5 * layerExtent);
        if (inside.x <= 0.0 || inside.y <= 0.0) discard;
        if (layerFade) edge = smoothstep(0.0, 0.3, min(inside.x, inside.y));
    }
    vec3 sun = direct * layerSunlight;
    // Cloud undersides see the sky's light without most of its blue.
    vec3 sky = mix(ambient, vec3(dot(ambient, vec3(0.3, 0.5, 0.2))), 0.6);
    float alpha;
    vec3 colour;
    if (layerType == 1) {
        // Cirrus: thin streaks drawn out along one direction; the coverage scales how many show.
        vec2 q = mat2(0.94, 0.34, -0.34, 0.94) * p / 5000.0;
        float n = Fbm(vec2(q.x * 0.5, q.y * 1.8) + layerSeed, 5);
        alpha = 0.45 * smoothstep(0.62 - 0.1 * layerCoverage, 0.8, n);
        colour = sun * 0.9 + ambient * 1.2;
    } else if (layerType == 2) {
        // Stratus: a broad grey sheet, darker where thicker.
        float n = Fbm(p / 3000.0 + layerSeed, 5);
        alpha = 0.95 * smoothstep(layerThreshold - 0.06, layerThreshold + 0.06, n);
        float dark = clamp(layerThickness / 1000.0, 0.0, 0.6);
        colour = (sun * 0.04 + sky * 0.75) * (1.0 - 0.6 * dark) * (0.7 + 0.6 * n);
    } else {
        // Cumulus: separate heaps, bright where the sun reaches them, grey underneath; the thicker
        // the layer, the darker its bases.
        float size = layerType == 4 ? 2600.0 : 1500.0;
        float n = Fbm(p / size + layerSeed, 5);
        alpha = smoothstep(layerThreshold - 0.06, layerThreshold + 0.06, n);
        if (alpha <= 0.0) discard;
        vec2 toSun = sunDir.xz / max(sunDir.y, 0.25);
        float shade = Fbm((p + toSun * layerThickness * 0.6) / size + layerSeed, 3);
        float shadow = smoothstep(layerThreshold, layerThreshold + 0.2, shade) * clamp(layerThickness / 1000.0, 0.35, 1.0);
        float core = smoothstep(layerThreshold, layerThreshold + 0.3, n);
        colour = sun * (1.0 - 0.75 * shadow) * 0.85 + sky * (1.0 - 0.35 * core);
    }
    // Far clouds thin out and take on the colour of the distance.
    float near = exp(-distance / 50000.0);
    colour = mix(horizon, colour, near);
    // A sheet still covers the sky far away; heaps and streaks thin out there.
    alpha *= edge * (layerType == 2 ? 1.0 : 0.3 + 0.7 * near) * smoothstep(0.01, 0.06, d.y);
    fragColour = vec4(Display(colour) * alpha, alpha);
}
)";

}  // namespace sky
