/*
 * Plays one mono stream through SDL. Open picks the rate and block size from the format tag,
 * allocates a ring of kBlockCount blocks and opens the device with FillDevice as its callback.
 * Write takes a permit from m_freeBlocks, fills the current block and queues its index.
 * FillDevice, on the audio thread, copies queued blocks out, expanding A-law and mu-law to 16 bits
 * and applying the volume level, and gives the permit back once a block is fully played.
 * m_queueLock guards the queue and the play offset that both threads touch. Close shuts the device
 * first, then returns every permit still held.
 */
#include "CWaveOut.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include <SDL2/SDL.h>

namespace {

constexpr int kFormatPcm = 1;
constexpr int kFormatALaw = 6;
constexpr int kFormatMuLaw = 7;

// The XOR undoes A-law's alternate-bit inversion; the low nibble is the mantissa and bits 4 to 6
// pick the segment's offset and shift. For example, 0xD5 becomes 0x80: segment 0 and mantissa 0
// give t = 8, and bit 7 set keeps it positive.
int16_t ALawToLinear(uint8_t a) {
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    switch (segment) {
    case 0:
        t += 8;
        break;
    case 1:
        t += 0x108;
        break;
    default:
        t += 0x108;
        t <<= segment - 1;
    }
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// Mu-law bytes are stored inverted, and 0x84 is the bias added before the shift and taken off
// after. For example, 0x00 inverts to 0xFF: t = 120 + 132 = 252, shifted by 7 to 32256, and the
// set sign bit gives 132 - 32256 = -32124.
int16_t MuLawToLinear(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

} // namespace

struct CWaveOut::Device {
    SDL_AudioDeviceID id = 0;
    bool subsystem = false;
    ~Device() {
        if (id != 0) {
            SDL_CloseAudioDevice(id);
        }
        if (subsystem) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
};

CWaveOut::CWaveOut() = default;

CWaveOut::~CWaveOut() {
    Close();
}

// The clamped volume maps linearly onto 0..65535, rounding down: 8 gives 8 * 65535 / 15 = 34952,
// 20 gives 0xFFFF and -1 gives 0.
uint16_t CWaveOut::LevelOfVolume(int volume) {
    const unsigned v = static_cast<unsigned>(std::clamp(volume, 0, 15));
    return static_cast<uint16_t>(v * 65535u / 15u);
}

void CWaveOut::Open(int formatTag, int bitsPerSample) {
    // Closing first means no old device can call back into blocks that are about to be replaced.
    Close();
    m_blockCount = kBlockCount;
    // PCM blocks hold 125 ms of 16-bit samples at 16 kHz; 320 bytes are 40 ms of 8-bit samples at
    // 8 kHz.
    m_blockBytes = formatTag == kFormatPcm ? 4000 : 320;
    m_currentBlock = 0;
    // No block is held yet, so the first Write acquires one.
    m_needBlock = true;
    m_formatTag = formatTag;
    m_bitsPerSample = bitsPerSample;
    m_samplesPerSecond = formatTag == kFormatPcm ? 16000 : 8000;

    SDL_AudioSpec want{};
    want.freq = m_samplesPerSecond;
    want.channels = 1;
    want.samples = 512;
    want.callback = &CWaveOut::WaveOutProc;
    want.userdata = this;
    const bool law = formatTag == kFormatALaw || formatTag == kFormatMuLaw;
    // Each law byte becomes two device bytes, which FillDevice accounts for with outPerIn.
    if (law && bitsPerSample == 8) {
        want.format = AUDIO_S16LSB; // decoded to 16-bit samples as they are played
    } else if (!law && bitsPerSample == 16) {
        want.format = AUDIO_S16LSB;
    } else if (!law && bitsPerSample == 8) {
        want.format = AUDIO_U8;
    } else {
        std::fprintf(stderr, "CWaveOut: format %d with %d bits is not supported\n", formatTag, bitsPerSample);
        return;
    }

    // On each early return below, the holder releases whatever it has acquired so far; it moves
    // into m_device only once the device is open.
    auto device = std::make_unique<Device>();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "CWaveOut: no audio: %s\n", SDL_GetError());
        return;
    }
    device->subsystem = true;
    // The blocks exist before the device can call back.
    m_blocks.clear();
    for (int i = 0; i < m_blockCount; ++i) {
        m_blocks.push_back(WaveBlock{
            std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(m_blockBytes)]), 0});
        if (!m_blocks.back().data) {
            m_blocks.clear();
            return; // the device holder releases the audio subsystem
        }
    }
    device->id = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device->id == 0) {
        std::fprintf(stderr, "CWaveOut: cannot open the audio device: %s\n", SDL_GetError());
        m_blocks.clear();
        return;
    }
    m_device = std::move(device);
    m_open = true;
    // SDL opens devices paused, so callbacks start only here.
    SDL_PauseAudioDevice(m_device->id, 0);
}

void CWaveOut::Close() {
    // Closing the device waits for its callback to end; then nothing else touches the queue.
    m_device.reset();
    m_open = false;
    {
        std::lock_guard lock(m_queueLock);
        // Each queued block holds a permit, as does the block being filled below. Returning them
        // all brings the semaphore back to kBlockCount for the next Open.
        for (size_t i = 0; i < m_queued.size(); ++i) {
            m_freeBlocks.release();
        }
        m_queued.clear();
        m_playOffset = 0;
    }
    // m_blockCount > 0 keeps a Close before any Open from releasing a permit it never took.
    if (!m_needBlock && m_blockCount > 0) {
        m_freeBlocks.release(); // the block being filled
    }
    m_needBlock = true;
    m_blocks.clear();
}

int CWaveOut::BlocksInFlight() const {
    std::lock_guard lock(m_queueLock);
    return static_cast<int>(m_queued.size());
}

void CWaveOut::Write(const uint8_t* data, size_t size) {
    if (!m_open || data == nullptr) {
        return;
    }
    while (size > 0) {
        if (m_needBlock) {
            // On a 1 ms timeout the rest of this packet is dropped; a later Write tries again.
            if (!m_freeBlocks.try_acquire_for(std::chrono::milliseconds(1))) {
                std::fputs("m_hsem___________WAIT_TIMEOUT\n", stderr);
                return;
            }
            m_needBlock = false;
        }
        // Blocks are queued and played in ring order, so once a permit is held, the block at
        // m_currentBlock is no longer queued.
        WaveBlock& block = m_blocks[static_cast<size_t>(m_currentBlock)];
        const size_t room = static_cast<size_t>(m_blockBytes - block.fillOffset);
        const size_t n = std::min(size, room);
        std::memcpy(block.data.get() + block.fillOffset, data, n);
        block.fillOffset += static_cast<int>(n);
        // A partial block keeps its bytes and offset for the next Write. Here n equals size, so
        // returning loses nothing.
        if (block.fillOffset < m_blockBytes) {
            return;
        }
        block.fillOffset = 0;
        {
            std::lock_guard lock(m_queueLock);
            m_queued.push_back(m_currentBlock);
        }
        m_needBlock = true;
        // With 26 blocks, block 25 wraps to block 0.
        m_currentBlock = (m_currentBlock + 1) % m_blockCount;
        data += n;
        size -= n;
    }
}

int CWaveOut::SetVolume(int volume) {
    if (!m_open) {
        return 0;
    }
    m_level = LevelOfVolume(volume);
    return 1;
}

void CWaveOut::WaveOutProc(void* user, uint8_t* stream, int length) {
    static_cast<CWaveOut*>(user)->FillDevice(stream, length);
}

void CWaveOut::FillDevice(uint8_t* stream, int length) {
    // The level is read once per buffer, so a concurrent SetVolume changes only the next buffer.
    const uint32_t level = m_level;
    const bool law = m_formatTag == kFormatALaw || m_formatTag == kFormatMuLaw;
    const bool eightBit = !law && m_bitsPerSample == 8;
    const int outPerIn = law ? 2 : 1; // device bytes per block byte
    int written = 0;
    std::lock_guard lock(m_queueLock);
    while (written < length && !m_queued.empty()) {
        const uint8_t* block = m_blocks[static_cast<size_t>(m_queued.front())].data.get();
        // take counts block bytes, so law formats are offered half the remaining device space.
        // With length 1024, one 320-byte block fills 640 device bytes and 192 bytes are taken from
        // the next; a take of 0 ends the loop.
        const int take = std::min(m_blockBytes - m_playOffset, (length - written) / outPerIn);
        if (take <= 0) {
            break;
        }
        const uint8_t* in = block + m_playOffset;
        uint8_t* out = stream + written;
        if (law) {
            for (int i = 0; i < take; ++i) {
                int32_t s = m_formatTag == kFormatALaw ? ALawToLinear(in[i]) : MuLawToLinear(in[i]);
                // Scaling by level / 65535 in 64 bits cuts toward zero; at level 0xFFFF the sample
                // passes unchanged.
                s = static_cast<int32_t>(static_cast<int64_t>(s) * level / 65535);
                const auto u = static_cast<uint16_t>(static_cast<int16_t>(s));
                out[2 * i] = static_cast<uint8_t>(u & 0xFF);
                out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
            }
        } else if (eightBit) {
            for (int i = 0; i < take; ++i) {
                // Unsigned 8-bit samples are centred on 128 before scaling and shifted back after,
                // so level 0 gives 0x80, the silence value.
                const int32_t s = (in[i] - 128) * static_cast<int32_t>(level) / 65535;
                out[i] = static_cast<uint8_t>(s + 128);
            }
        } else if (level == 0xFFFF) {
            std::memcpy(out, in, static_cast<size_t>(take));
        } else {
            // 16-bit little-endian samples scaled toward zero; an odd trailing byte cannot occur
            // because blocks hold whole samples.
            for (int i = 0; i + 1 < take; i += 2) {
                const auto s = static_cast<int16_t>(in[i] | (in[i + 1] << 8));
                const auto scaled =
                    static_cast<int16_t>(static_cast<int32_t>(s) * static_cast<int32_t>(level) / 65535);
                const auto u = static_cast<uint16_t>(scaled);
                out[i] = static_cast<uint8_t>(u & 0xFF);
                out[i + 1] = static_cast<uint8_t>(u >> 8);
            }
        }
        written += take * outPerIn;
        m_playOffset += take;
        if (m_playOffset == m_blockBytes) {
            // The block has been played: it may be filled again.
            m_queued.pop_front();
            m_playOffset = 0;
            m_freeBlocks.release();
        }
    }
    // When the queue runs dry, the rest of the buffer is silence: 0x80 for unsigned 8-bit, 0 for
    // signed 16-bit.
    if (written < length) {
        std::memset(stream + written, eightBit ? 0x80 : 0x00, static_cast<size_t>(length - written));
    }
}
