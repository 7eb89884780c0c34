"""Renders a mix of three instruments with fluidsynth: drums, a bass line and
electric piano chords, each channel alone (drums.wav, bass.wav, epiano.wav,
and their MIDI files) and their sum (mix.wav), 16-bit stereo 44,100 Hz.
notes.csv lists the notes played: instrument, onset in seconds, MIDI pitch.
    render_stem_mix.py OUT_FOLDER"""
import mido, subprocess, numpy as np, sys, os
from scipy.io import wavfile
out = sys.argv[1]
tpb = 480
def mk(channels):
    mid = mido.MidiFile(ticks_per_beat=tpb)
    tr = mido.MidiTrack(); mid.tracks.append(tr)
    tr.append(mido.MetaMessage('set_tempo', tempo=500000))
    ev = []
    if 1 in channels: ev.append((0, mido.Message('program_change', channel=1, program=4)))
    if 2 in channels: ev.append((0, mido.Message('program_change', channel=2, program=33)))
    chords = [(48+12, [0,4,7]), (45+12, [0,3,7]), (41+12, [0,4,7]), (43+12, [0,4,7])]*2
    for bar, (root, iv) in enumerate(chords):
        t0 = bar*4*tpb
        if 1 in channels:
            for beat in (0, 2):
                for i in iv:
                    ev.append((t0+beat*tpb, mido.Message('note_on', channel=1, note=root+i, velocity=70)))
                    ev.append((t0+beat*tpb+int(1.8*tpb), mido.Message('note_off', channel=1, note=root+i)))
        if 2 in channels:
            b = root-24
            for k, p in enumerate((b, b, b+7, b+12)):
                ev.append((t0+k*tpb, mido.Message('note_on', channel=2, note=p, velocity=95)))
                ev.append((t0+k*tpb+int(0.85*tpb), mido.Message('note_off', channel=2, note=p)))
        if 9 in channels:
            for i in range(8):
                ev.append((t0+i*tpb//2, mido.Message('note_on', channel=9, note=42, velocity=80 if i%2 else 100)))
                ev.append((t0+i*tpb//2+tpb//4, mido.Message('note_off', channel=9, note=42)))
            for k in (0, 2):
                ev.append((t0+k*tpb, mido.Message('note_on', channel=9, note=36, velocity=105)))
                ev.append((t0+k*tpb+tpb//4, mido.Message('note_off', channel=9, note=36)))
            for k in (1, 3):
                ev.append((t0+k*tpb, mido.Message('note_on', channel=9, note=38, velocity=100)))
                ev.append((t0+k*tpb+tpb//4, mido.Message('note_off', channel=9, note=38)))
    ev.sort(key=lambda e: (e[0], e[1].type == 'note_on'))
    last = 0
    for t, m in ev:
        tr.append(m.copy(time=t-last)); last = t
    tr.append(mido.MetaMessage('end_of_track', time=2*tpb))
    return mid
parts = []
played = []
for name, ch in (('drums', 9), ('bass', 2), ('epiano', 1)):
    m = mk({ch}); m.save(os.path.join(out, name+'.mid'))
    tick = 0
    for msg in m.tracks[0]:
        tick += msg.time
        if msg.type == 'note_on' and msg.velocity > 0:
            played.append('%s,%.6f,%d' % (name, tick * 0.5 / tpb, msg.note))
    w = os.path.join(out, name+'.wav')
    subprocess.run(['fluidsynth','-ni','-q','-F',w,'-r','44100','-O','s16','-T','wav','-g','0.5','/usr/share/sounds/sf2/FluidR3_GM.sf2',os.path.join(out,name+'.mid')],check=True,stdout=subprocess.DEVNULL)
    parts.append(wavfile.read(w)[1].astype(np.int32))
n = max(len(p) for p in parts)
mix = sum(np.pad(p, ((0, n-len(p)), (0, 0))) for p in parts)
with open(os.path.join(out, 'notes.csv'), 'w') as f:
    f.write('\n'.join(played) + '\n')
wavfile.write(os.path.join(out, 'mix.wav'), 44100, np.clip(mix, -32768, 32767).astype(np.int16))
print(n/44100, np.abs(mix).max())
