// Copy and fill primitives of one variant. Included inside the variant's namespace after the
// byte-copy and fill kernels.

VpStatus copy32f(const float* src, float* dst, int32_t length) {
    if (src == nullptr || dst == nullptr)
        return VpErrNullPointer;
    if (length < 1)
        return VpErrSize;
    copyBytes(dst, src, 4 * static_cast<size_t>(length));
    return VpOk;
}

VpStatus copy32s(const int32_t* src, int32_t* dst, int32_t length) {
    if (src == nullptr || dst == nullptr)
        return VpErrNullPointer;
    if (length < 1)
        return VpErrSize;
    copyBytes(dst, src, 4 * static_cast<size_t>(length));
    return VpOk;
}

VpStatus set32f(float value, float* dst, int32_t length) {
    if (dst == nullptr)
        return VpErrNullPointer;
    if (length < 1)
        return VpErrSize;
    uint32_t bits;
    __builtin_memcpy(&bits, &value, 4);  // the bit pattern, so -0.0 and NaN payloads survive
    fill32(bits, dst, static_cast<size_t>(length));
    return VpOk;
}

VpStatus set32s(int32_t value, int32_t* dst, int32_t length) {
    if (dst == nullptr)
        return VpErrNullPointer;
    if (length < 1)
        return VpErrSize;
    fill32(static_cast<uint32_t>(value), dst, static_cast<size_t>(length));
    return VpOk;
}
