// The control's methods that work on its render engine, in the order of the interface's slots.
#include "Cvms_ctrl.h"

#include "platform/audio/CWaveOut.h"
#include "platform/paths/TextConversion.h"
#include "viewer/vms_library/control/DebugTrace.h"
#include "viewer/vms_library/render/CLibRender.h"

#include <cstring>

namespace {

// Inclusive at both ends: InRange(3, 0, 3) holds and InRange(4, 0, 3) does not.
bool InRange(int32_t v, int32_t low, int32_t high) {
    return v >= low && v <= high;
}

} // namespace

// True only when Begin succeeded and an engine exists; on false hr keeps Begin's result, so with
// no engine callers still return a success code and the host sees ret -1.
bool Cvms_ctrl::EngineCall(int32_t* ret, HRESULT* hr) {
    *hr = Begin(ret);
    if (FAILED(*hr)) {
        return false;
    }
    if (m_engine == nullptr) {
        *ret = -1;
        return false;
    }
    return true;
}

// EngineCall plus a check that channel names one of the four panes; a refused number leaves hr a
// success code and ret -1.
bool Cvms_ctrl::ChannelCall(int32_t channel, int32_t* ret, HRESULT* hr) {
    if (!EngineCall(ret, hr)) {
        return false;
    }
    // Only channels 0..3 exist; another number would reach past the engine's tables.
    if (!InRange(channel, 0, 3)) {
        *ret = -1;
        return false;
    }
    return true;
}

// Writes onoff unchanged into the OSD slot named by which; the callers shown pass only the kOsd
// constants, and no redraw is signalled.
HRESULT Cvms_ctrl::SetOsdSwitch(int which, int32_t onoff, int32_t* ret) {
    HRESULT hr;
    if (EngineCall(ret, &hr)) {
        m_engine->WithView([&](RenderView& v) { v.osd[static_cast<size_t>(which)] = onoff; });
    }
    return hr;
}

// ret takes whatever SetSplitMode returns; pos and split_mode are not checked here.
HRESULT Cvms_ctrl::vms_setsplitmode(int32_t pos, int32_t split_mode, int32_t* ret_val) {
    HRESULT hr;
    if (EngineCall(ret_val, &hr)) {
        *ret_val = m_engine->SetSplitMode(pos, split_mode);
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_getsplitmode(int32_t* ret_val) {
    HRESULT hr;
    if (EngineCall(ret_val, &hr)) {
        *ret_val = m_engine->WithView([](RenderView& v) { return v.split.splitCount; });
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_getselectpos(int32_t* ret_val) {
    HRESULT hr;
    if (EngineCall(ret_val, &hr)) {
        *ret_val = m_engine->WithView([](RenderView& v) { return v.selected; });
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_paint(int32_t*) {
    // The result is never written.
    if (m_engine != nullptr) {
        m_engine->SignalFullRedraw();
    }
    return S_OK;
}

// Points pane screen_ch at a site and device channel, or clears it. Panes showing one source share
// it: one is marked owner and the others read through its sourcePane. Example: pane 0 owns site 2
// channel 5, and pane 3 is set to the same source, so pane 3 gets sourcePane 0 and owner 0.
HRESULT Cvms_ctrl::vms_setsplitchannel(int32_t screen_ch, int32_t site_index, int32_t device_ch,
                                       int32_t onoff, int32_t* ret_val) {
    HRESULT hr;
    if (!EngineCall(ret_val, &hr)) {
        return hr;
    }
    // Refused before the view is touched: 4 panes, 64 sites, 16 device channels.
    if (!InRange(screen_ch, 0, 3) || !InRange(site_index, 0, 63) || !InRange(device_ch, 0, 15)) {
        *ret_val = -1;
        return hr;
    }
    const auto pane = static_cast<size_t>(screen_ch);
    PaneSource old;
    m_engine->WithView([&](RenderView& v) {
        old = v.paneSource[pane];
        if (onoff == 1) {
            int owner = -1;
            for (int i = 0; i < 4 && owner < 0; ++i) {
                const PaneSource& p = v.paneSource[static_cast<size_t>(i)];
                if (p.site == site_index && p.channel == device_ch && p.owner == 1) {
                    owner = i;
                }
            }
            // With no owner found, the pane owns its source and reads from itself.
            v.paneSource[pane] = {site_index, device_ch, owner < 0 ? screen_ch : owner, owner < 0 ? 1 : 0};
        } else {
            // A cleared pane holds site and channel -1 and counts as its own owner.
            v.paneSource[pane] = {-1, -1, screen_ch, 1};
        }
    });
    // Reset for screen_ch in every case, even when the source is unchanged.
    m_engine->ResetChannelInfo(screen_ch);
    m_engine->ClearImageData(screen_ch);
    // More work is needed only if the pane owned a real source; a follower or an empty pane leaves
    // no source without an owner.
    if (old.owner != 1 || old.site < 0) {
        return hr;
    }
    // The pane owned its old source: the first pane still showing it takes it over, and every pane
    // showing it follows that one.
    m_engine->WithView([&](RenderView& v) {
        int first = -1;
        for (int i = 0; i < 4; ++i) {
            const PaneSource& p = v.paneSource[static_cast<size_t>(i)];
            if (p.site == old.site && p.channel == old.channel) {
                if (p.owner == 1) {
                    return; // it has an owner already
                }
                if (first < 0) {
                    first = i;
                }
            }
        }
        if (first < 0) {
            return;
        }
        // Example: pane 0 owned the old source and moved away, while panes 1 and 2 still show it;
        // pane 1 becomes owner, and both read from sourcePane 1.
        for (PaneSource& p : v.paneSource) {
            if (p.site == old.site && p.channel == old.channel) {
                p.sourcePane = first;
            }
        }
        v.paneSource[static_cast<size_t>(first)].owner = 1;
    });
    return hr;
}

HRESULT Cvms_ctrl::vms_getfirstdrawpos(int32_t* ret_val) {
    HRESULT hr;
    if (EngineCall(ret_val, &hr)) {
        *ret_val = m_engine->WithView([](RenderView& v) { return v.split.firstDrawn; });
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_initdraganddroppos(int32_t* ret_val) {
    HRESULT hr;
    if (EngineCall(ret_val, &hr)) {
        m_engine->InitDragAndDropPos();
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_setdecodingframelimit(int32_t pos, int32_t frame, int32_t* ret_val) {
    HRESULT hr;
    if (!ChannelCall(pos, ret_val, &hr)) {
        return hr;
    }
    // The limit is stored per channel with no redraw; 0 or 31 is refused.
    if (!InRange(frame, 1, 30)) {
        *ret_val = -1;
        return hr;
    }
    m_engine->WithView([&](RenderView& v) { v.channelInfo[static_cast<size_t>(pos)].frameLimit = frame; });
    return hr;
}

// Signals the same full redraw as vms_paint, but through EngineCall, so ret becomes -1 without an
// engine.
HRESULT Cvms_ctrl::vms_screenclear(int32_t* ret_val) {
    HRESULT hr;
    if (EngineCall(ret_val, &hr)) {
        m_engine->SignalFullRedraw();
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_showosdalarm(int32_t onoff, int32_t* ret_val) {
    return SetOsdSwitch(kOsdAlarm, onoff, ret_val);
}
HRESULT Cvms_ctrl::vms_showosdmotion(int32_t onoff, int32_t* ret_val) {
    return SetOsdSwitch(kOsdMotion, onoff, ret_val);
}
HRESULT Cvms_ctrl::vms_showosdsensor(int32_t onoff, int32_t* ret_val) {
    return SetOsdSwitch(kOsdSensor, onoff, ret_val);
}
HRESULT Cvms_ctrl::vms_showosdrecord(int32_t onoff, int32_t* ret_val) {
    return SetOsdSwitch(kOsdRecord, onoff, ret_val);
}
HRESULT Cvms_ctrl::vms_showosdchannelname(int32_t onoff, int32_t* ret_val) {
    return SetOsdSwitch(kOsdChannelName, onoff, ret_val);
}
HRESULT Cvms_ctrl::vms_showcoverimage(int32_t onoff, int32_t* ret_val) {
    return SetOsdSwitch(kOsdCoverImage, onoff, ret_val);
}
HRESULT Cvms_ctrl::vms_showvideolossimage(int32_t onoff, int32_t* ret_val) {
    return SetOsdSwitch(kOsdVideoLoss, onoff, ret_val);
}
HRESULT Cvms_ctrl::vms_showosdresolution(int32_t onoff, int32_t* ret_val) {
    return SetOsdSwitch(kOsdResolution, onoff, ret_val);
}

HRESULT Cvms_ctrl::vms_settimeformat(int32_t format, int32_t* ret_val) {
    HRESULT hr;
    if (EngineCall(ret_val, &hr)) {
        m_timeFormat = format; // any value; the time line knows 0..5
    }
    return hr;
}

// Gives the slot of displayOrder that holds decpos, and 0 when no slot holds it.
HRESULT Cvms_ctrl::vms_getrealposition(int32_t decpos, int32_t* ret_val) {
    HRESULT hr;
    if (ChannelCall(decpos, ret_val, &hr)) {
        *ret_val = m_engine->WithView([&](RenderView& v) {
            for (int i = 0; i < 4; ++i) {
                if (v.split.displayOrder[static_cast<size_t>(i)] == decpos) {
                    return i;
                }
            }
            return 0;
        });
    }
    return hr;
}

// The same search over dragDropOrder, giving the slot holding realpos, or 0.
HRESULT Cvms_ctrl::vms_getdecposition(int32_t realpos, int32_t* ret_val) {
    HRESULT hr;
    if (ChannelCall(realpos, ret_val, &hr)) {
        *ret_val = m_engine->WithView([&](RenderView& v) {
            for (int i = 0; i < 4; ++i) {
                if (v.split.dragDropOrder[static_cast<size_t>(i)] == realpos) {
                    return i;
                }
            }
            return 0;
        });
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_setdisplaychannelname(int32_t pos, const std::string& str, int32_t* ret_val) {
    HRESULT hr;
    if (ChannelCall(pos, ret_val, &hr)) {
        // The name is cut with TruncateCodePoints at ChannelInfo::kMaxNameChars before the view is
        // entered.
        const std::string name(textconv::TruncateCodePoints(str, ChannelInfo::kMaxNameChars));
        m_engine->WithView([&](RenderView& v) { v.channelInfo[static_cast<size_t>(pos)].name = name; });
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_setselectpos(int32_t pos, int32_t* ret_val) {
    HRESULT hr;
    if (ChannelCall(pos, ret_val, &hr)) {
        // A redraw is signalled only when the selection moves; selecting the selected pane does
        // nothing.
        const bool changed = m_engine->WithView([&](RenderView& v) {
            if (v.selected == pos) {
                return false;
            }
            v.selected = pos;
            return true;
        });
        if (changed) {
            m_engine->SignalFullRedraw();
        }
    }
    return hr;
}

// Reads four 32-bit values from the host's pointer as the new order for both dragDropOrder and
// displayOrder.
HRESULT Cvms_ctrl::vms_initscreenposition(intptr_t arr, int32_t* ret_val) {
    HRESULT hr;
    if (!EngineCall(ret_val, &hr)) {
        return hr;
    }
    if (arr == 0) {
        *ret_val = -1;
        return hr;
    }
    std::array<int, 4> order{};
    std::memcpy(order.data(), reinterpret_cast<const void*>(arr), sizeof(int32_t) * 4);
    // Any repeated value, such as {0, 1, 1, 3}, refuses the call before the view is touched.
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = i + 1; j < 4; ++j) {
            if (order[i] == order[j]) {
                *ret_val = -1;
                return hr;
            }
        }
    }
    bool inRange = true;
    for (int c : order) {
        inRange = inRange && InRange(c, 0, 3);
    }
    // Out-of-range values set ret to -1, but the view is still visited: the orders stay as they
    // were, and only firstDrawn is refreshed from the current displayOrder.
    if (!inRange) {
        *ret_val = -1;
    }
    m_engine->WithView([&](RenderView& v) {
        if (inRange) {
            v.split.dragDropOrder = order;
            v.split.displayOrder = order;
        }
        // For a valid order such as {2, 0, 1, 3}, firstDrawn becomes 2.
        v.split.firstDrawn = v.split.displayOrder[0];
    });
    return hr;
}

HRESULT Cvms_ctrl::vms_getdraganddropposition(int32_t pos, int32_t* ret_val) {
    HRESULT hr;
    if (ChannelCall(pos, ret_val, &hr)) {
        *ret_val = m_engine->WithView(
            [&](RenderView& v) { return v.split.dragDropOrder[static_cast<size_t>(pos)]; });
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_setoemlogo(int32_t oem, int32_t*) {
    // Stored with or without an engine (read when the devices are built); the result is never written.
    m_logoSelector = oem;
    if (m_engine != nullptr) {
        m_engine->SignalCreateDevices();
    }
    return S_OK;
}

HRESULT Cvms_ctrl::vms_setmaxsplitmode(int32_t split_mode, int32_t* ret_val) {
    HRESULT hr;
    if (!EngineCall(ret_val, &hr)) {
        return hr;
    }
    // A maximum below the current split count is also stored as previousSplitCount, and pane 0's
    // split is switched down to it once WithView has returned; raising the maximum changes only
    // maxSplitCount.
    const bool lower = m_engine->WithView([&](RenderView& v) {
        v.split.maxSplitCount = split_mode;
        if (v.split.splitCount > split_mode) {
            v.split.previousSplitCount = split_mode;
            return true;
        }
        return false;
    });
    if (lower) {
        m_engine->SetSplitMode(0, split_mode);
    }
    return hr;
}

// The volume is kept in the view even without a player, so a player made later by
// vms_setaudioformat starts at it; ret is -1 only when there is no player.
HRESULT Cvms_ctrl::vms_setvolume(int32_t vol, int32_t* ret_val) {
    HRESULT hr = Begin(ret_val);
    if (FAILED(hr)) {
        return hr;
    }
    DebugTrace("vms_setvolume = %d \n", vol);
    if (m_engine != nullptr) {
        m_engine->WithView([&](RenderView& v) { v.volume = vol; });
    }
    if (m_player) {
        m_player->SetVolume(vol);
    } else {
        *ret_val = -1;
    }
    return S_OK;
}

// Each call replaces the player, opens it with the new format and sample, and gives it the stored
// volume, or 15 when there is no engine.
HRESULT Cvms_ctrl::vms_setaudioformat(int32_t format, int32_t sample, int32_t* pRetVal) {
    HRESULT hr = Begin(pRetVal);
    if (FAILED(hr)) {
        return hr;
    }
    // Audio queued in the old player is dropped with it.
    m_player.reset();
    m_player = std::make_unique<CWaveOut>();
    m_player->Open(format, sample);
    m_player->SetVolume(m_engine != nullptr ? m_engine->WithView([](RenderView& v) { return v.volume; })
                                            : 15);
    return S_OK;
}

HRESULT Cvms_ctrl::vms_showolnylogo(int32_t yesno, int32_t* pRetVal) {
    HRESULT hr;
    if (!EngineCall(pRetVal, &hr)) {
        // When Begin succeeded but there is no engine, this method answers S_FALSE instead of hr.
        return FAILED(hr) ? hr : S_FALSE;
    }
    m_engine->WithView([&](RenderView& v) { v.logoOnly = yesno; });
    return hr;
}

HRESULT Cvms_ctrl::vms_getchannelatpoint(int32_t x, int32_t y, int32_t* ret_val) {
    HRESULT hr;
    if (EngineCall(ret_val, &hr)) {
        *ret_val = m_engine->HitTest({x, y});
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_getsplitchannel(int32_t pane, int32_t* ret_val) {
    HRESULT hr;
    if (ChannelCall(pane, ret_val, &hr)) {
        // Site goes in the high 16 bits and device channel in the low 16: site 2, channel 5 gives
        // 0x00020005; an empty pane (-1, -1) gives all bits set, which is -1.
        const PaneSource p =
            m_engine->WithView([&](RenderView& v) { return v.paneSource[static_cast<size_t>(pane)]; });
        *ret_val =
            static_cast<int32_t>(static_cast<uint32_t>(p.site) << 16 | static_cast<uint32_t>(p.channel));
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_setalladapters(int32_t flag, int32_t* ret_val) {
    HRESULT hr;
    if (EngineCall(ret_val, &hr)) {
        // Devices are rebuilt only when the flag actually changes.
        const bool changed = m_engine->WithView([&](RenderView& v) {
            if (v.allAdapters == flag) {
                return false;
            }
            v.allAdapters = flag;
            return true;
        });
        if (changed) {
            m_engine->SignalCreateDevices();
        }
    }
    return hr;
}

// Does nothing beyond EngineCall: ret is -1 without an engine and is otherwise not written here.
HRESULT Cvms_ctrl::vms_reserved(int32_t, int32_t* ret_val) {
    HRESULT hr;
    EngineCall(ret_val, &hr);
    return hr;
}
