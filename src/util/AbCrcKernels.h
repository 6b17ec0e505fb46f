// The two bulk CRC-32 kernels behind AbUpdateCRC, exposed so that tests and
// benchmarks can hold each of them to the byte-wise step on any machine, not
// only the one the dispatcher picks here. Engine code calls AbUpdateCRC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kfx::crc {

// Slicing-by-16 over tables built at compile time; any CPU.
uint32_t UpdatePortable(uint32_t Crc, const uint8_t* Data, size_t Len);

// True when this CPU has carry-less multiply (PCLMULQDQ with SSE4.1) and the
// build carries the kernel for it.
bool ClmulAvailable();
// Folding with carry-less multiplies; only call when ClmulAvailable(). Short
// buffers and the tail below 16 bytes go through UpdatePortable.
uint32_t UpdateClmul(uint32_t Crc, const uint8_t* Data, size_t Len);

}  // namespace kfx::crc
