// What the MIDI input files share among themselves.
#pragma once

#include "audio/midi_input.h"

// The backend port that lists the ports (made once, kept for the polls).
midiin::MidiInPort* midiPortLister();
void releaseMidiPortLister();
// The open port with that id, nullptr none (main thread).
MIDILivePort* findLivePort(uint32_t portId);
// The running drain timer's period, 0 when it does not run.
uint32_t midiDrainTimerPeriod();
// Resets the port list and the drain's state (tests).
void resetMidiPortState();
// Resets the learn state (tests).
void resetLearnState();
// Resets the event handlers' state (tests).
void resetMidiEventState();
// Forgets which device files are kept unwritten (tests).
void resetDeviceConfigState();
// Under gInputDevicesMutex for a scope (nothing without the program mutexes).
class InputDevicesLock {
public:
    InputDevicesLock();
    ~InputDevicesLock();
    InputDevicesLock(const InputDevicesLock&) = delete;
    InputDevicesLock& operator=(const InputDevicesLock&) = delete;
};
// The calls through gInputHooks with their defaults.
void inputRefreshPanels();
void inputRequestPanelRebuild(int32_t type);
void inputShowMessage(const char16_t* text);
bool inputAskYesNo(const char16_t* text);
void inputNoteName(int32_t key, char16_t* out, int32_t count);
float inputPlaybackStartTime(bool lessQuarterBeat);
void inputExtendAutoStop(float time);
bool inputLayerHasInstrumentSound(LayerEntry* layer, bool refresh);
void inputRememberLayerInput(uint16_t layerType);
int32_t inputPanelTypeOf(int32_t panelId);
// Effects panels are the panel types 2 to 10.
bool isEffectsPanelType(int32_t type);
constexpr int32_t kPanelTypeInstruments = 11;
constexpr int32_t kPanelTypeInput = 14;
