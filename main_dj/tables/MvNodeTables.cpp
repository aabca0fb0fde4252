// The node vocabulary tables and their lookups.
#include "main_dj/tables/MvNodeTables.h"

#include <atomic>
#include <cstring>

// A row's position is its node id, so a new row belongs at the end, and inserting one elsewhere
// shifts every later id. The fields are name, node type, label flag and global flag. Global rows
// are looked up with deck -1 and per-deck rows with decks 0..3. Name lookups stop at the first
// match, so names must stay unique. Row 542's empty name can never be found, because empty input
// is rejected before the scan.
const TNodeIdEntry g_nodeIdTable[kNodeIdCount] = {
    // 0: none, global
    {"action_none", nt_none, 0, 1},                     // 0
    // 1-52: button, global
    {"minimize", nt_button, 0, 1},                      // 1
    {"maximize", nt_button, 0, 1},                      // 2
    {"close", nt_button, 0, 1},                         // 3
    {"minimize2", nt_button, 0, 1},                     // 4
    {"maximize2", nt_button, 0, 1},                     // 5
    {"close2", nt_button, 0, 1},                        // 6
    {"insert", nt_button, 0, 1},                        // 7
    {"insert_all", nt_button, 0, 1},                    // 8
    {"list_new", nt_button, 0, 1},                      // 9
    {"list_delete", nt_button, 0, 1},                   // 10
    {"list_edit", nt_button, 0, 1},                     // 11
    {"list_import", nt_button, 0, 1},                   // 12
    {"list_export", nt_button, 0, 1},                   // 13
    {"list_sort", nt_button, 0, 1},                     // 14
    {"recording", nt_button, 0, 1},                     // 15
    {"add", nt_button, 0, 1},                           // 16
    {"add_dir", nt_button, 0, 1},                       // 17
    {"remove", nt_button, 0, 1},                        // 18
    {"clear", nt_button, 0, 1},                         // 19
    {"autodj_next", nt_button, 0, 1},                   // 20
    {"autodj_to_left", nt_button, 0, 1},                // 21
    {"autodj_to_right", nt_button, 0, 1},               // 22
    {"ss_preview", nt_button, 0, 1},                    // 23
    {"search_stop", nt_button, 0, 1},                   // 24
    {"random", nt_button, 0, 1},                        // 25
    {"shuffle", nt_button, 0, 1},                       // 26
    {"autodj", nt_button, 0, 1},                        // 27
    {"drag_up", nt_button, 0, 1},                       // 28
    {"drag_down", nt_button, 0, 1},                     // 29
    {"drag_top", nt_button, 0, 1},                      // 30
    {"drag_bottom", nt_button, 0, 1},                   // 31
    {"autodj_more", nt_button, 0, 1},                   // 32
    {"autodj_less", nt_button, 0, 1},                   // 33
    {"list_color_clear", nt_button, 0, 1},              // 34
    {"list_color_1", nt_button, 0, 1},                  // 35
    {"list_color_2", nt_button, 0, 1},                  // 36
    {"list_color_3", nt_button, 0, 1},                  // 37
    {"list_color_4", nt_button, 0, 1},                  // 38
    {"list_color_5", nt_button, 0, 1},                  // 39
    {"list_color_6", nt_button, 0, 1},                  // 40
    {"list_color_7", nt_button, 0, 1},                  // 41
    {"list_filter_all", nt_button, 0, 1},               // 42
    {"list_filter_audio", nt_button, 0, 1},             // 43
    {"list_filter_video", nt_button, 0, 1},             // 44
    {"list_filter_karaoke", nt_button, 0, 1},           // 45
    {"list_tag_edit", nt_button, 0, 1},                 // 46
    {"show_info_window", nt_button, 0, 1},              // 47
    {"show_hints", nt_button, 0, 1},                    // 48
    {"lock_crossfaders", nt_button, 0, 1},              // 49
    {"lock_crossfaders_alt", nt_button, 0, 1},          // 50
    {"load_next_singer", nt_button, 0, 1},              // 51
    {"learn", nt_button, 0, 1},                         // 52
    // 53: button, per deck
    {"fx_sel", nt_button, 0, 0},                        // 53
    // 54: button, global
    {"playlist_sel", nt_button, 0, 1},                  // 54
    // 55: button, per deck
    {"fx_add", nt_button, 0, 0},                        // 55
    // 56-59: button, global
    {"about", nt_button, 0, 1},                         // 56
    {"about2", nt_button, 0, 1},                        // 57
    {"cfg", nt_button, 0, 1},                           // 58
    {"cfg2", nt_button, 0, 1},                          // 59
    // 60-67: button, per deck
    {"deck_sync", nt_button, 0, 0},                     // 60
    {"deck_sync2", nt_button, 0, 0},                    // 61
    {"deck_match", nt_button, 0, 0},                    // 62
    {"deck_sync_to_a", nt_button, 0, 0},                // 63
    {"deck_sync_to_b", nt_button, 0, 0},                // 64
    {"deck_monitor", nt_button, 0, 0},                  // 65
    {"deck_boost", nt_button, 0, 0},                    // 66
    {"deck_mute", nt_button, 0, 0},                     // 67
    // 68-78: button, global
    {"limiter", nt_button, 0, 1},                       // 68
    {"enable_video", nt_button, 0, 1},                  // 69
    {"enable_karaoke", nt_button, 0, 1},                // 70
    {"reload_skin", nt_button, 0, 1},                   // 71
    {"phones_split", nt_button, 0, 1},                  // 72
    {"talkover", nt_button, 0, 1},                      // 73
    {"onair", nt_button, 0, 1},                         // 74
    {"sync_lock", nt_button, 0, 1},                     // 75
    {"fx_master_add", nt_button, 0, 1},                 // 76
    {"fx_master_sel", nt_button, 0, 1},                 // 77
    {"fx_samples_sel", nt_button, 0, 1},                // 78
    // 79-166: button, per deck
    {"deck_in_master", nt_button, 0, 0},                // 79
    {"deck_edit_bpm", nt_button, 0, 0},                 // 80
    {"deck_back_to_top", nt_button, 0, 0},              // 81
    {"deck_setcue", nt_button, 0, 0},                   // 82
    {"deck_cue", nt_button, 0, 0},                      // 83
    {"deck_play_pause", nt_button, 0, 0},               // 84
    {"deck_cue_play", nt_button, 0, 0},                 // 85
    {"deck_bend_down", nt_button, 0, 0},                // 86
    {"deck_bend_up", nt_button, 0, 0},                  // 87
    {"deck_unload", nt_button, 0, 0},                   // 88
    {"deck_rev", nt_button, 0, 0},                      // 89
    {"deck_fwd", nt_button, 0, 0},                      // 90
    {"deck_reset_pitch", nt_button, 0, 0},              // 91
    {"deck_load", nt_button, 0, 0},                     // 92
    {"deck_loop_in_end", nt_button, 0, 0},              // 93
    {"deck_loop_out", nt_button, 0, 0},                 // 94
    {"deck_loop_reloop", nt_button, 0, 0},              // 95
    {"deck_loop_out_or_reloop", nt_button, 0, 0},       // 96
    {"deck_loop_prev", nt_button, 0, 0},                // 97
    {"deck_loop_next", nt_button, 0, 0},                // 98
    {"deck_loop_less", nt_button, 0, 0},                // 99
    {"deck_loop_more", nt_button, 0, 0},                // 100
    {"deck_loop_sixteenth", nt_button, 0, 0},           // 101
    {"deck_loop_eighth", nt_button, 0, 0},              // 102
    {"deck_loop_quarter", nt_button, 0, 0},             // 103
    {"deck_loop_half", nt_button, 0, 0},                // 104
    {"deck_loop_1", nt_button, 0, 0},                   // 105
    {"deck_loop_2", nt_button, 0, 0},                   // 106
    {"deck_loop_4", nt_button, 0, 0},                   // 107
    {"deck_loop_8", nt_button, 0, 0},                   // 108
    {"deck_loop_16", nt_button, 0, 0},                  // 109
    {"deck_loop_32", nt_button, 0, 0},                  // 110
    {"deck_loop1", nt_button, 0, 0},                    // 111
    {"deck_loop2", nt_button, 0, 0},                    // 112
    {"deck_loop3", nt_button, 0, 0},                    // 113
    {"deck_loop4", nt_button, 0, 0},                    // 114
    {"deck_loop5", nt_button, 0, 0},                    // 115
    {"deck_loop1_clear", nt_button, 0, 0},              // 116
    {"deck_loop2_clear", nt_button, 0, 0},              // 117
    {"deck_loop3_clear", nt_button, 0, 0},              // 118
    {"deck_loop4_clear", nt_button, 0, 0},              // 119
    {"deck_loop5_clear", nt_button, 0, 0},              // 120
    {"deck_loop_mode", nt_button, 0, 0},                // 121
    {"deck_slow_bpm", nt_button, 0, 0},                 // 122
    {"deck_loop_song", nt_button, 0, 0},                // 123
    {"deck_reverse", nt_button, 0, 0},                  // 124
    {"deck_brake", nt_button, 0, 0},                    // 125
    {"deck_kill_low", nt_button, 0, 0},                 // 126
    {"deck_kill_mid", nt_button, 0, 0},                 // 127
    {"deck_kill_high", nt_button, 0, 0},                // 128
    {"deck_search_left", nt_button, 0, 0},              // 129
    {"deck_search_right", nt_button, 0, 0},             // 130
    {"deck_scratch", nt_button, 0, 0},                  // 131
    {"deck_skip_beat_prev", nt_button, 0, 0},           // 132
    {"deck_skip_beat", nt_button, 0, 0},                // 133
    {"deck_skip_bar_prev", nt_button, 0, 0},            // 134
    {"deck_skip_bar", nt_button, 0, 0},                 // 135
    {"deck_key_lock", nt_button, 0, 0},                 // 136
    {"deck_analogin", nt_button, 0, 0},                 // 137
    {"deck_timecodein", nt_button, 0, 0},               // 138
    {"deck_timecode_relative", nt_button, 0, 0},        // 139
    {"deck_cuepos_1", nt_button, 0, 0},                 // 140
    {"deck_cuepos_2", nt_button, 0, 0},                 // 141
    {"deck_cuepos_3", nt_button, 0, 0},                 // 142
    {"deck_cuepos_4", nt_button, 0, 0},                 // 143
    {"deck_cuepos_5", nt_button, 0, 0},                 // 144
    {"deck_cuepos_6", nt_button, 0, 0},                 // 145
    {"deck_cuepos_7", nt_button, 0, 0},                 // 146
    {"deck_cuepos_8", nt_button, 0, 0},                 // 147
    {"deck_cuepos_9", nt_button, 0, 0},                 // 148
    {"deck_cuepos_10", nt_button, 0, 0},                // 149
    {"deck_cue_in", nt_button, 0, 0},                   // 150
    {"deck_cue_out", nt_button, 0, 0},                  // 151
    {"deck_clearcuepos_1", nt_button, 0, 0},            // 152
    {"deck_clearcuepos_2", nt_button, 0, 0},            // 153
    {"deck_clearcuepos_3", nt_button, 0, 0},            // 154
    {"deck_clearcuepos_4", nt_button, 0, 0},            // 155
    {"deck_clearcuepos_5", nt_button, 0, 0},            // 156
    {"deck_clearcuepos_6", nt_button, 0, 0},            // 157
    {"deck_clearcuepos_7", nt_button, 0, 0},            // 158
    {"deck_clearcuepos_8", nt_button, 0, 0},            // 159
    {"deck_clearcuepos_9", nt_button, 0, 0},            // 160
    {"deck_clearcuepos_10", nt_button, 0, 0},           // 161
    {"deck_clearcuein", nt_button, 0, 0},               // 162
    {"deck_clearcueout", nt_button, 0, 0},              // 163
    {"deck_cuepos_clear", nt_button, 0, 0},             // 164
    {"deck_sd_zoom_less", nt_button, 0, 0},             // 165
    {"deck_sd_zoom_more", nt_button, 0, 0},             // 166
    // 167-230: button, global
    {"sampler1_play", nt_button, 0, 1},                 // 167
    {"sampler2_play", nt_button, 0, 1},                 // 168
    {"sampler3_play", nt_button, 0, 1},                 // 169
    {"sampler4_play", nt_button, 0, 1},                 // 170
    {"sampler5_play", nt_button, 0, 1},                 // 171
    {"sampler6_play", nt_button, 0, 1},                 // 172
    {"sampler7_play", nt_button, 0, 1},                 // 173
    {"sampler8_play", nt_button, 0, 1},                 // 174
    {"sampler1_instant", nt_button, 0, 1},              // 175
    {"sampler2_instant", nt_button, 0, 1},              // 176
    {"sampler3_instant", nt_button, 0, 1},              // 177
    {"sampler4_instant", nt_button, 0, 1},              // 178
    {"sampler5_instant", nt_button, 0, 1},              // 179
    {"sampler6_instant", nt_button, 0, 1},              // 180
    {"sampler7_instant", nt_button, 0, 1},              // 181
    {"sampler8_instant", nt_button, 0, 1},              // 182
    {"sampler1_stop", nt_button, 0, 1},                 // 183
    {"sampler2_stop", nt_button, 0, 1},                 // 184
    {"sampler3_stop", nt_button, 0, 1},                 // 185
    {"sampler4_stop", nt_button, 0, 1},                 // 186
    {"sampler5_stop", nt_button, 0, 1},                 // 187
    {"sampler6_stop", nt_button, 0, 1},                 // 188
    {"sampler7_stop", nt_button, 0, 1},                 // 189
    {"sampler8_stop", nt_button, 0, 1},                 // 190
    {"sampler1_loop", nt_button, 0, 1},                 // 191
    {"sampler2_loop", nt_button, 0, 1},                 // 192
    {"sampler3_loop", nt_button, 0, 1},                 // 193
    {"sampler4_loop", nt_button, 0, 1},                 // 194
    {"sampler5_loop", nt_button, 0, 1},                 // 195
    {"sampler6_loop", nt_button, 0, 1},                 // 196
    {"sampler7_loop", nt_button, 0, 1},                 // 197
    {"sampler8_loop", nt_button, 0, 1},                 // 198
    {"sampler1_load", nt_button, 0, 1},                 // 199
    {"sampler2_load", nt_button, 0, 1},                 // 200
    {"sampler3_load", nt_button, 0, 1},                 // 201
    {"sampler4_load", nt_button, 0, 1},                 // 202
    {"sampler5_load", nt_button, 0, 1},                 // 203
    {"sampler6_load", nt_button, 0, 1},                 // 204
    {"sampler7_load", nt_button, 0, 1},                 // 205
    {"sampler8_load", nt_button, 0, 1},                 // 206
    {"sampler1_rec", nt_button, 0, 1},                  // 207
    {"sampler2_rec", nt_button, 0, 1},                  // 208
    {"sampler3_rec", nt_button, 0, 1},                  // 209
    {"sampler4_rec", nt_button, 0, 1},                  // 210
    {"sampler5_rec", nt_button, 0, 1},                  // 211
    {"sampler6_rec", nt_button, 0, 1},                  // 212
    {"sampler7_rec", nt_button, 0, 1},                  // 213
    {"sampler8_rec", nt_button, 0, 1},                  // 214
    {"sampler1_sync", nt_button, 0, 1},                 // 215
    {"sampler2_sync", nt_button, 0, 1},                 // 216
    {"sampler3_sync", nt_button, 0, 1},                 // 217
    {"sampler4_sync", nt_button, 0, 1},                 // 218
    {"sampler5_sync", nt_button, 0, 1},                 // 219
    {"sampler6_sync", nt_button, 0, 1},                 // 220
    {"sampler7_sync", nt_button, 0, 1},                 // 221
    {"sampler8_sync", nt_button, 0, 1},                 // 222
    {"sampler1_monitor", nt_button, 0, 1},              // 223
    {"sampler2_monitor", nt_button, 0, 1},              // 224
    {"sampler3_monitor", nt_button, 0, 1},              // 225
    {"sampler4_monitor", nt_button, 0, 1},              // 226
    {"sampler5_monitor", nt_button, 0, 1},              // 227
    {"sampler6_monitor", nt_button, 0, 1},              // 228
    {"sampler7_monitor", nt_button, 0, 1},              // 229
    {"sampler8_monitor", nt_button, 0, 1},              // 230
    // 231: button, per deck
    {"sampler_magic_loop", nt_button, 0, 0},            // 231
    // 232-236: button, global
    {"fx_mic_sel", nt_button, 0, 1},                    // 232
    {"fx_mic_add", nt_button, 0, 1},                    // 233
    {"mic_kill_low", nt_button, 0, 1},                  // 234
    {"mic_kill_mid", nt_button, 0, 1},                  // 235
    {"mic_kill_high", nt_button, 0, 1},                 // 236
    // 237-269: button, per deck
    {"deck_key_up", nt_button, 0, 0},                   // 237
    {"deck_key_down", nt_button, 0, 0},                 // 238
    {"deck_fx_pan", nt_button, 0, 0},                   // 239
    {"deck_fx_flanger", nt_button, 0, 0},               // 240
    {"deck_fx_phaser", nt_button, 0, 0},                // 241
    {"deck_fx_reverb", nt_button, 0, 0},                // 242
    {"deck_fx_echo", nt_button, 0, 0},                  // 243
    {"deck_fx_delay", nt_button, 0, 0},                 // 244
    {"deck_fx_beatwaw", nt_button, 0, 0},               // 245
    {"deck_fx_cutofflp", nt_button, 0, 0},              // 246
    {"deck_fx_cutoffhp", nt_button, 0, 0},              // 247
    {"deck_fx_bitcrusher", nt_button, 0, 0},            // 248
    {"deck_fx_tremolo", nt_button, 0, 0},               // 249
    {"deck_audio_fx_x_prev", nt_button, 0, 0},          // 250
    {"deck_audio_fx_x_next", nt_button, 0, 0},          // 251
    {"deck_audio_fx_y_prev", nt_button, 0, 0},          // 252
    {"deck_audio_fx_y_next", nt_button, 0, 0},          // 253
    {"deck_fx1_prev", nt_button, 0, 0},                 // 254
    {"deck_fx1_next", nt_button, 0, 0},                 // 255
    {"deck_fx1_toggle", nt_button, 0, 0},               // 256
    {"deck_fx2_prev", nt_button, 0, 0},                 // 257
    {"deck_fx2_next", nt_button, 0, 0},                 // 258
    {"deck_fx2_toggle", nt_button, 0, 0},               // 259
    {"deck_edit_bpm_tapbeat", nt_button, 0, 0},         // 260
    {"deck_edit_bpm_downbeat", nt_button, 0, 0},        // 261
    {"deck_edit_bpm_half", nt_button, 0, 0},            // 262
    {"deck_edit_bpm_less", nt_button, 0, 0},            // 263
    {"deck_edit_bpm_more", nt_button, 0, 0},            // 264
    {"deck_edit_bpm_double", nt_button, 0, 0},          // 265
    {"deck_edit_bpm_movel", nt_button, 0, 0},           // 266
    {"deck_edit_bpm_mover", nt_button, 0, 0},           // 267
    {"deck_edit_bpm_remove_grid", nt_button, 0, 0},     // 268
    {"deck_edit_bpm_add_grid", nt_button, 0, 0},        // 269
    // 270-271: button, global
    {"special_dialog_ok", nt_button, 0, 1},             // 270
    {"special_dialog_cancel", nt_button, 0, 1},         // 271
    // 272: textarea, global
    {"special_dialog_message", nt_textarea, 0, 1},      // 272
    // 273: editarea, global
    {"special_dialog_input", nt_editarea, 0, 1},        // 273
    // 274: playlive, per deck
    {"deck_playlive", nt_playlive, 0, 0},               // 274
    // 275: flow, global
    {"flow", nt_flow, 0, 1},                            // 275
    // 276: wheel, per deck
    {"deck_wheel", nt_wheel, 0, 0},                     // 276
    // 277: video, per deck
    {"deck_video", nt_video, 0, 0},                     // 277
    // 278: video, global
    {"video_preview", nt_video, 0, 1},                  // 278
    // 279: beatpos, per deck
    {"deck_beatpos", nt_beatpos, 0, 0},                 // 279
    // 280: beatdiff, per deck
    {"deck_beatdiff", nt_beatdiff, 0, 0},               // 280
    // 281: beatdiff, global
    {"beatdiff", nt_beatdiff, 0, 1},                    // 281
    // 282: waveform, per deck
    {"deck_waveform", nt_waveform, 0, 0},               // 282
    // 283-294: slider, global
    {"preview", nt_slider, 0, 1},                       // 283
    {"master_volume", nt_slider, 0, 1},                 // 284
    {"monitor_volume", nt_slider, 0, 1},                // 285
    {"microphone_volume", nt_slider, 0, 1},             // 286
    {"master_gain", nt_slider, 0, 1},                   // 287
    {"monitor_gain", nt_slider, 0, 1},                  // 288
    {"monitor_gain2", nt_slider, 0, 1},                 // 289
    {"master_balance", nt_slider, 0, 1},                // 290
    {"cf_curve", nt_slider, 0, 1},                      // 291
    {"crossfader", nt_slider, 0, 1},                    // 292
    {"cue_pfl_mix", nt_slider, 0, 1},                   // 293
    {"cue_pgm_mix", nt_slider, 0, 1},                   // 294
    // 295: slider, per deck
    {"deck_volume", nt_slider, 0, 0},                   // 295
    // 296-302: slider, global
    {"cf_audio", nt_slider, 0, 1},                      // 296
    {"cf_video", nt_slider, 0, 1},                      // 297
    {"cf_video_alt", nt_slider, 0, 1},                  // 298
    {"mic_eq_low", nt_slider, 0, 1},                    // 299
    {"mic_eq_mid", nt_slider, 0, 1},                    // 300
    {"mic_eq_high", nt_slider, 0, 1},                   // 301
    {"mic_gain", nt_slider, 0, 1},                      // 302
    // 303-349: slider, per deck
    {"deck_pitch", nt_slider, 0, 0},                    // 303
    {"deck_pitch_key", nt_slider, 0, 0},                // 304
    {"deck_pos", nt_slider, 0, 0},                      // 305
    {"deck_eq_low", nt_slider, 0, 0},                   // 306
    {"deck_eq_mid", nt_slider, 0, 0},                   // 307
    {"deck_eq_high", nt_slider, 0, 0},                  // 308
    {"deck_cutoff_filter", nt_slider, 0, 0},            // 309
    {"deck_gain", nt_slider, 0, 0},                     // 310
    {"deck_fx_pan_drywet", nt_slider, 0, 0},            // 311
    {"deck_fx_flanger_drywet", nt_slider, 0, 0},        // 312
    {"deck_fx_phaser_drywet", nt_slider, 0, 0},         // 313
    {"deck_fx_reverb_drywet", nt_slider, 0, 0},         // 314
    {"deck_fx_echo_drywet", nt_slider, 0, 0},           // 315
    {"deck_fx_delay_drywet", nt_slider, 0, 0},          // 316
    {"deck_fx_beatwaw_drywet", nt_slider, 0, 0},        // 317
    {"deck_fx_cutofflp_drywet", nt_slider, 0, 0},       // 318
    {"deck_fx_cutoffhp_drywet", nt_slider, 0, 0},       // 319
    {"deck_fx_bitcrusher_drywet", nt_slider, 0, 0},     // 320
    {"deck_fx_tremolo_drywet", nt_slider, 0, 0},        // 321
    {"deck_fx_pan_param1", nt_slider, 0, 0},            // 322
    {"deck_fx_flanger_param1", nt_slider, 0, 0},        // 323
    {"deck_fx_phaser_param1", nt_slider, 0, 0},         // 324
    {"deck_fx_reverb_param1", nt_slider, 0, 0},         // 325
    {"deck_fx_echo_param1", nt_slider, 0, 0},           // 326
    {"deck_fx_delay_param1", nt_slider, 0, 0},          // 327
    {"deck_fx_beatwaw_param1", nt_slider, 0, 0},        // 328
    {"deck_fx_cutofflp_param1", nt_slider, 0, 0},       // 329
    {"deck_fx_cutoffhp_param1", nt_slider, 0, 0},       // 330
    {"deck_fx_bitcrusher_param1", nt_slider, 0, 0},     // 331
    {"deck_fx_tremolo_param1", nt_slider, 0, 0},        // 332
    {"deck_fx_pan_param2", nt_slider, 0, 0},            // 333
    {"deck_fx_flanger_param2", nt_slider, 0, 0},        // 334
    {"deck_fx_phaser_param2", nt_slider, 0, 0},         // 335
    {"deck_fx_reverb_param2", nt_slider, 0, 0},         // 336
    {"deck_fx_echo_param2", nt_slider, 0, 0},           // 337
    {"deck_fx_delay_param2", nt_slider, 0, 0},          // 338
    {"deck_fx_beatwaw_param2", nt_slider, 0, 0},        // 339
    {"deck_fx_cutofflp_param2", nt_slider, 0, 0},       // 340
    {"deck_fx_cutoffhp_param2", nt_slider, 0, 0},       // 341
    {"deck_fx_bitcrusher_param2", nt_slider, 0, 0},     // 342
    {"deck_fx_tremolo_param2", nt_slider, 0, 0},        // 343
    {"deck_fx1_drywet", nt_slider, 0, 0},               // 344
    {"deck_fx1_param1", nt_slider, 0, 0},               // 345
    {"deck_fx1_param2", nt_slider, 0, 0},               // 346
    {"deck_fx2_drywet", nt_slider, 0, 0},               // 347
    {"deck_fx2_param1", nt_slider, 0, 0},               // 348
    {"deck_fx2_param2", nt_slider, 0, 0},               // 349
    // 350-382: slider, global
    {"sampler_master_volume", nt_slider, 0, 1},         // 350
    {"sampler1_pos", nt_slider, 0, 1},                  // 351
    {"sampler2_pos", nt_slider, 0, 1},                  // 352
    {"sampler3_pos", nt_slider, 0, 1},                  // 353
    {"sampler4_pos", nt_slider, 0, 1},                  // 354
    {"sampler5_pos", nt_slider, 0, 1},                  // 355
    {"sampler6_pos", nt_slider, 0, 1},                  // 356
    {"sampler7_pos", nt_slider, 0, 1},                  // 357
    {"sampler8_pos", nt_slider, 0, 1},                  // 358
    {"sampler1_vol", nt_slider, 0, 1},                  // 359
    {"sampler2_vol", nt_slider, 0, 1},                  // 360
    {"sampler3_vol", nt_slider, 0, 1},                  // 361
    {"sampler4_vol", nt_slider, 0, 1},                  // 362
    {"sampler5_vol", nt_slider, 0, 1},                  // 363
    {"sampler6_vol", nt_slider, 0, 1},                  // 364
    {"sampler7_vol", nt_slider, 0, 1},                  // 365
    {"sampler8_vol", nt_slider, 0, 1},                  // 366
    {"sampler1_pitch", nt_slider, 0, 1},                // 367
    {"sampler2_pitch", nt_slider, 0, 1},                // 368
    {"sampler3_pitch", nt_slider, 0, 1},                // 369
    {"sampler4_pitch", nt_slider, 0, 1},                // 370
    {"sampler5_pitch", nt_slider, 0, 1},                // 371
    {"sampler6_pitch", nt_slider, 0, 1},                // 372
    {"sampler7_pitch", nt_slider, 0, 1},                // 373
    {"sampler8_pitch", nt_slider, 0, 1},                // 374
    {"sampler1_filter", nt_slider, 0, 1},               // 375
    {"sampler2_filter", nt_slider, 0, 1},               // 376
    {"sampler3_filter", nt_slider, 0, 1},               // 377
    {"sampler4_filter", nt_slider, 0, 1},               // 378
    {"sampler5_filter", nt_slider, 0, 1},               // 379
    {"sampler6_filter", nt_slider, 0, 1},               // 380
    {"sampler7_filter", nt_slider, 0, 1},               // 381
    {"sampler8_filter", nt_slider, 0, 1},               // 382
    // 383-386: textarea, global
    {"time", nt_textarea, 0, 1},                        // 383
    {"auto_dj_time", nt_textarea, 0, 1},                // 384
    {"record_time", nt_textarea, 0, 1},                 // 385
    {"status_background_processing", nt_textarea, 0, 1},// 386
    // 387-469: textarea, per deck
    {"deck_bpm", nt_textarea, 0, 0},                    // 387
    {"deck_pitch_tempo", nt_textarea, 0, 0},            // 388
    {"deck_pitch_key_label", nt_textarea, 0, 0},        // 389
    {"deck_elapsed", nt_textarea, 0, 0},                // 390
    {"deck_remained", nt_textarea, 0, 0},               // 391
    {"deck_elapsed2", nt_textarea, 0, 0},               // 392
    {"deck_remained2", nt_textarea, 0, 0},              // 393
    {"deck_songname", nt_textarea, 0, 0},               // 394
    {"deck_artistname", nt_textarea, 0, 0},             // 395
    {"deck_titlename", nt_textarea, 0, 0},              // 396
    {"deck_cutoff", nt_textarea, 0, 0},                 // 397
    {"deck_fx_name1", nt_textarea, 0, 0},               // 398
    {"deck_fx_name2", nt_textarea, 0, 0},               // 399
    {"deck_fx_name3", nt_textarea, 0, 0},               // 400
    {"deck_fx_name4", nt_textarea, 0, 0},               // 401
    {"deck_eq_low_val", nt_textarea, 0, 0},             // 402
    {"deck_eq_mid_val", nt_textarea, 0, 0},             // 403
    {"deck_eq_high_val", nt_textarea, 0, 0},            // 404
    {"deck_gain_val", nt_textarea, 0, 0},               // 405
    {"deck_cue1_label", nt_textarea, 0, 0},             // 406
    {"deck_cue2_label", nt_textarea, 0, 0},             // 407
    {"deck_cue3_label", nt_textarea, 0, 0},             // 408
    {"deck_cue4_label", nt_textarea, 0, 0},             // 409
    {"deck_cue5_label", nt_textarea, 0, 0},             // 410
    {"deck_cue6_label", nt_textarea, 0, 0},             // 411
    {"deck_cue7_label", nt_textarea, 0, 0},             // 412
    {"deck_cue8_label", nt_textarea, 0, 0},             // 413
    {"deck_cue9_label", nt_textarea, 0, 0},             // 414
    {"deck_cue10_label", nt_textarea, 0, 0},            // 415
    {"deck_cue_in_label", nt_textarea, 0, 0},           // 416
    {"deck_cue_out_label", nt_textarea, 0, 0},          // 417
    {"deck_fx_pan_drywet_val", nt_textarea, 0, 0},      // 418
    {"deck_fx_flanger_drywet_val", nt_textarea, 0, 0},  // 419
    {"deck_fx_phaser_drywet_val", nt_textarea, 0, 0},   // 420
    {"deck_fx_reverb_drywet_val", nt_textarea, 0, 0},   // 421
    {"deck_fx_echo_drywet_val", nt_textarea, 0, 0},     // 422
    {"deck_fx_delay_drywet_val", nt_textarea, 0, 0},    // 423
    {"deck_fx_beatwaw_drywet_val", nt_textarea, 0, 0},  // 424
    {"deck_fx_cutofflp_drywet_val", nt_textarea, 0, 0}, // 425
    {"deck_fx_cutoffhp_drywet_val", nt_textarea, 0, 0}, // 426
    {"deck_fx_bitcrusher_drywet_val", nt_textarea, 0, 0},// 427
    {"deck_fx_tremolo_drywet_val", nt_textarea, 0, 0},  // 428
    {"deck_fx_pan_param1_val", nt_textarea, 0, 0},      // 429
    {"deck_fx_flanger_param1_val", nt_textarea, 0, 0},  // 430
    {"deck_fx_phaser_param1_val", nt_textarea, 0, 0},   // 431
    {"deck_fx_reverb_param1_val", nt_textarea, 0, 0},   // 432
    {"deck_fx_echo_param1_val", nt_textarea, 0, 0},     // 433
    {"deck_fx_delay_param1_val", nt_textarea, 0, 0},    // 434
    {"deck_fx_beatwaw_param1_val", nt_textarea, 0, 0},  // 435
    {"deck_fx_cutofflp_param1_val", nt_textarea, 0, 0}, // 436
    {"deck_fx_cutoffhp_param1_val", nt_textarea, 0, 0}, // 437
    {"deck_fx_bitcrusher_param1_val", nt_textarea, 0, 0},// 438
    {"deck_fx_tremolo_param1_val", nt_textarea, 0, 0},  // 439
    {"deck_fx_pan_param2_val", nt_textarea, 0, 0},      // 440
    {"deck_fx_flanger_param2_val", nt_textarea, 0, 0},  // 441
    {"deck_fx_phaser_param2_val", nt_textarea, 0, 0},   // 442
    {"deck_fx_reverb_param2_val", nt_textarea, 0, 0},   // 443
    {"deck_fx_echo_param2_val", nt_textarea, 0, 0},     // 444
    {"deck_fx_delay_param2_val", nt_textarea, 0, 0},    // 445
    {"deck_fx_beatwaw_param2_val", nt_textarea, 0, 0},  // 446
    {"deck_fx_cutofflp_param2_val", nt_textarea, 0, 0}, // 447
    {"deck_fx_cutoffhp_param2_val", nt_textarea, 0, 0}, // 448
    {"deck_fx_bitcrusher_param2_val", nt_textarea, 0, 0},// 449
    {"deck_fx_tremolo_param2_val", nt_textarea, 0, 0},  // 450
    {"deck_fx1_drywet_val", nt_textarea, 0, 0},         // 451
    {"deck_fx1_param1_val", nt_textarea, 0, 0},         // 452
    {"deck_fx1_param2_val", nt_textarea, 0, 0},         // 453
    {"deck_fx2_drywet_val", nt_textarea, 0, 0},         // 454
    {"deck_fx2_param1_val", nt_textarea, 0, 0},         // 455
    {"deck_fx2_param2_val", nt_textarea, 0, 0},         // 456
    {"deck_fx1_label", nt_textarea, 0, 0},              // 457
    {"deck_fx1_drywet_label", nt_textarea, 0, 0},       // 458
    {"deck_fx1_param1_label", nt_textarea, 0, 0},       // 459
    {"deck_fx1_param2_label", nt_textarea, 0, 0},       // 460
    {"deck_fx2_label", nt_textarea, 0, 0},              // 461
    {"deck_fx2_drywet_label", nt_textarea, 0, 0},       // 462
    {"deck_fx2_param1_label", nt_textarea, 0, 0},       // 463
    {"deck_fx2_param2_label", nt_textarea, 0, 0},       // 464
    {"deck_loop1_label", nt_textarea, 0, 0},            // 465
    {"deck_loop2_label", nt_textarea, 0, 0},            // 466
    {"deck_loop3_label", nt_textarea, 0, 0},            // 467
    {"deck_loop4_label", nt_textarea, 0, 0},            // 468
    {"deck_loop5_label", nt_textarea, 0, 0},            // 469
    // 470-509: textarea, global
    {"mic_eq_low_val", nt_textarea, 0, 1},              // 470
    {"mic_eq_mid_val", nt_textarea, 0, 1},              // 471
    {"mic_eq_high_val", nt_textarea, 0, 1},             // 472
    {"mic_gain_val", nt_textarea, 0, 1},                // 473
    {"master_gain_val", nt_textarea, 0, 1},             // 474
    {"monitor_gain_val", nt_textarea, 0, 1},            // 475
    {"cf_curve_val", nt_textarea, 0, 1},                // 476
    {"pfl_mix_val", nt_textarea, 0, 1},                 // 477
    {"sampler1_name", nt_textarea, 0, 1},               // 478
    {"sampler2_name", nt_textarea, 0, 1},               // 479
    {"sampler3_name", nt_textarea, 0, 1},               // 480
    {"sampler4_name", nt_textarea, 0, 1},               // 481
    {"sampler5_name", nt_textarea, 0, 1},               // 482
    {"sampler6_name", nt_textarea, 0, 1},               // 483
    {"sampler7_name", nt_textarea, 0, 1},               // 484
    {"sampler8_name", nt_textarea, 0, 1},               // 485
    {"sampler1_vol_val", nt_textarea, 0, 1},            // 486
    {"sampler2_vol_val", nt_textarea, 0, 1},            // 487
    {"sampler3_vol_val", nt_textarea, 0, 1},            // 488
    {"sampler4_vol_val", nt_textarea, 0, 1},            // 489
    {"sampler5_vol_val", nt_textarea, 0, 1},            // 490
    {"sampler6_vol_val", nt_textarea, 0, 1},            // 491
    {"sampler7_vol_val", nt_textarea, 0, 1},            // 492
    {"sampler8_vol_val", nt_textarea, 0, 1},            // 493
    {"sampler1_bpm_val", nt_textarea, 0, 1},            // 494
    {"sampler2_bpm_val", nt_textarea, 0, 1},            // 495
    {"sampler3_bpm_val", nt_textarea, 0, 1},            // 496
    {"sampler4_bpm_val", nt_textarea, 0, 1},            // 497
    {"sampler5_bpm_val", nt_textarea, 0, 1},            // 498
    {"sampler6_bpm_val", nt_textarea, 0, 1},            // 499
    {"sampler7_bpm_val", nt_textarea, 0, 1},            // 500
    {"sampler8_bpm_val", nt_textarea, 0, 1},            // 501
    {"sampler1_pitch_val", nt_textarea, 0, 1},          // 502
    {"sampler2_pitch_val", nt_textarea, 0, 1},          // 503
    {"sampler3_pitch_val", nt_textarea, 0, 1},          // 504
    {"sampler4_pitch_val", nt_textarea, 0, 1},          // 505
    {"sampler5_pitch_val", nt_textarea, 0, 1},          // 506
    {"sampler6_pitch_val", nt_textarea, 0, 1},          // 507
    {"sampler7_pitch_val", nt_textarea, 0, 1},          // 508
    {"sampler8_pitch_val", nt_textarea, 0, 1},          // 509
    // 510: textarea, per deck
    {"deck_edit_bpm_value", nt_textarea, 0, 0},         // 510
    // 511-524: textarea, global
    {"track_info_artist", nt_textarea, 0, 1},           // 511
    {"track_info_title", nt_textarea, 0, 1},            // 512
    {"track_info_time", nt_textarea, 0, 1},             // 513
    {"track_info_bpm", nt_textarea, 0, 1},              // 514
    {"track_info_key", nt_textarea, 0, 1},              // 515
    {"track_info_genre", nt_textarea, 0, 1},            // 516
    {"track_info_year", nt_textarea, 0, 1},             // 517
    {"track_info_album", nt_textarea, 0, 1},            // 518
    {"track_info_track", nt_textarea, 0, 1},            // 519
    {"track_info_comment", nt_textarea, 0, 1},          // 520
    {"track_info_filename", nt_textarea, 0, 1},         // 521
    {"track_info_added", nt_textarea, 0, 1},            // 522
    {"track_info_lastplayed", nt_textarea, 0, 1},       // 523
    {"track_info_rating", nt_textarea, 0, 1},           // 524
    // 525-537: textarea, label, per deck
    {"label_loop", nt_textarea, 1, 0},                  // 525
    {"label_sync", nt_textarea, 1, 0},                  // 526
    {"label_pitch", nt_textarea, 1, 0},                 // 527
    {"label_filter", nt_textarea, 1, 0},                // 528
    {"label_cue_points", nt_textarea, 1, 0},            // 529
    {"label_eqlow", nt_textarea, 1, 0},                 // 530
    {"label_eqmid", nt_textarea, 1, 0},                 // 531
    {"label_eqhigh", nt_textarea, 1, 0},                // 532
    {"label_gain", nt_textarea, 1, 0},                  // 533
    {"label_pitchbend", nt_textarea, 1, 0},             // 534
    {"label_eqlow2", nt_textarea, 1, 0},                // 535
    {"label_eqmid2", nt_textarea, 1, 0},                // 536
    {"label_eqhigh2", nt_textarea, 1, 0},               // 537
    // 538-541: textarea, label, global
    {"label_sampler", nt_textarea, 1, 1},               // 538
    {"label_cfg", nt_textarea, 1, 1},                   // 539
    {"label_learn", nt_textarea, 1, 1},                 // 540
    {"label_rec", nt_textarea, 1, 1},                   // 541
    // 542: not used; the row keeps the following ids in place
    {"", nt_none, 0, 1},                                // 542
    // 543-549: textarea, label, per deck
    {"label_effects", nt_textarea, 1, 0},               // 543
    {"label_keylock", nt_textarea, 1, 0},               // 544
    {"label_skipbeat", nt_textarea, 1, 0},              // 545
    {"label_editbpm", nt_textarea, 1, 0},               // 546
    {"label_analogin", nt_textarea, 1, 0},              // 547
    {"label_reverse", nt_textarea, 1, 0},               // 548
    {"label_brake", nt_textarea, 1, 0},                 // 549
    // 550-561: textarea, label, global
    {"label_preview", nt_textarea, 1, 1},               // 550
    {"label_random", nt_textarea, 1, 1},                // 551
    {"label_automix", nt_textarea, 1, 1},               // 552
    {"label_volume_a", nt_textarea, 1, 1},              // 553
    {"label_eqlow_mic", nt_textarea, 1, 1},             // 554
    {"label_eqmid_mic", nt_textarea, 1, 1},             // 555
    {"label_eqhigh_mic", nt_textarea, 1, 1},            // 556
    {"label_gain_mic", nt_textarea, 1, 1},              // 557
    {"label_gain_master", nt_textarea, 1, 1},           // 558
    {"label_gain_monitor", nt_textarea, 1, 1},          // 559
    {"label_cf_curve", nt_textarea, 1, 1},              // 560
    {"label_pfl_mix", nt_textarea, 1, 1},               // 561
    // 562: textarea, label, per deck
    {"label_deck", nt_textarea, 1, 0},                  // 562
    // 563-564: textarea, label, global
    {"label_microphone", nt_textarea, 1, 1},            // 563
    {"label_master_monitor", nt_textarea, 1, 1},        // 564
    // 565-573: textarea, label, per deck
    {"label_equalizer", nt_textarea, 1, 0},             // 565
    {"label_cuepoints", nt_textarea, 1, 0},             // 566
    {"label_autopan", nt_textarea, 1, 0},               // 567
    {"label_flanger", nt_textarea, 1, 0},               // 568
    {"label_phaser", nt_textarea, 1, 0},                // 569
    {"label_reverb", nt_textarea, 1, 0},                // 570
    {"label_echo", nt_textarea, 1, 0},                  // 571
    {"label_delay", nt_textarea, 1, 0},                 // 572
    {"label_beatwaw", nt_textarea, 1, 0},               // 573
    // 574-576: vumeter, per deck
    {"vm_deck", nt_vumeter, 0, 0},                      // 574
    {"vm_deckl", nt_vumeter, 0, 0},                     // 575
    {"vm_deckr", nt_vumeter, 0, 0},                     // 576
    // 577-584: vumeter, global
    {"vm_microphone", nt_vumeter, 0, 1},                // 577
    {"vm_microphonel", nt_vumeter, 0, 1},               // 578
    {"vm_microphoner", nt_vumeter, 0, 1},               // 579
    {"vm_masterl", nt_vumeter, 0, 1},                   // 580
    {"vm_masterr", nt_vumeter, 0, 1},                   // 581
    {"vm_cpu", nt_vumeter, 0, 1},                       // 582
    {"vm_cpu2", nt_vumeter, 0, 1},                      // 583
    {"vm_battery", nt_vumeter, 0, 1},                   // 584
    // 585: dropdownlist, global
    {"dropdown_time", nt_dropdownlist, 0, 1},           // 585
    // 586-588: dropdownlist, per deck
    {"dropdown_send_loop_to", nt_dropdownlist, 0, 0},   // 586
    {"dropdown_send_loop_to2", nt_dropdownlist, 0, 0},  // 587
    {"dropdown_video_fx", nt_dropdownlist, 0, 0},       // 588
    // 589: dropdownlist, global
    {"dropdown_video_transition", nt_dropdownlist, 0, 1},// 589
    // 590-599: dropdownlist, per deck
    {"deck_padfx_choose_fx", nt_dropdownlist, 0, 0},    // 590
    {"deck_padfx_choose_px", nt_dropdownlist, 0, 0},    // 591
    {"deck_padfx_choose_py", nt_dropdownlist, 0, 0},    // 592
    {"deck_fx1_choose_fx", nt_dropdownlist, 0, 0},      // 593
    {"deck_fx1_choose_p1", nt_dropdownlist, 0, 0},      // 594
    {"deck_fx1_choose_p2", nt_dropdownlist, 0, 0},      // 595
    {"deck_fx2_choose_fx", nt_dropdownlist, 0, 0},      // 596
    {"deck_fx2_choose_p1", nt_dropdownlist, 0, 0},      // 597
    {"deck_fx2_choose_p2", nt_dropdownlist, 0, 0},      // 598
    {"deck_edit_bpm_choose_grid", nt_dropdownlist, 0, 0},// 599
    // 600-617: dropdownlist, global
    {"dropdown_pitch_range", nt_dropdownlist, 0, 1},    // 600
    {"dropdown_automix_time", nt_dropdownlist, 0, 1},   // 601
    {"dropdown_sampler1", nt_dropdownlist, 0, 1},       // 602
    {"dropdown_sampler2", nt_dropdownlist, 0, 1},       // 603
    {"dropdown_sampler3", nt_dropdownlist, 0, 1},       // 604
    {"dropdown_sampler4", nt_dropdownlist, 0, 1},       // 605
    {"dropdown_sampler5", nt_dropdownlist, 0, 1},       // 606
    {"dropdown_sampler6", nt_dropdownlist, 0, 1},       // 607
    {"dropdown_sampler7", nt_dropdownlist, 0, 1},       // 608
    {"dropdown_sampler8", nt_dropdownlist, 0, 1},       // 609
    {"dropdown_sampler1_beats", nt_dropdownlist, 0, 1}, // 610
    {"dropdown_sampler2_beats", nt_dropdownlist, 0, 1}, // 611
    {"dropdown_sampler3_beats", nt_dropdownlist, 0, 1}, // 612
    {"dropdown_sampler4_beats", nt_dropdownlist, 0, 1}, // 613
    {"dropdown_sampler5_beats", nt_dropdownlist, 0, 1}, // 614
    {"dropdown_sampler6_beats", nt_dropdownlist, 0, 1}, // 615
    {"dropdown_sampler7_beats", nt_dropdownlist, 0, 1}, // 616
    {"dropdown_sampler8_beats", nt_dropdownlist, 0, 1}, // 617
    // 618-621: dropdownlist, per deck
    {"dropdown_seq1", nt_dropdownlist, 0, 0},           // 618
    {"dropdown_seq2", nt_dropdownlist, 0, 0},           // 619
    {"dropdown_seq3", nt_dropdownlist, 0, 0},           // 620
    {"dropdown_seq4", nt_dropdownlist, 0, 0},           // 621
    // 622: image, per deck
    {"img_album_art", nt_image, 0, 0},                  // 622
    // 623: image, global
    {"track_info_image", nt_image, 0, 1},               // 623
    // 624: dropzone, per deck
    {"dz_deck", nt_dropzone, 0, 0},                     // 624
    // 625-626: sounddisplay, per deck
    {"sd_deck", nt_sounddisplay, 0, 0},                 // 625
    {"sd_deck_alt", nt_sounddisplay, 0, 0},             // 626
    // 627: rounded_progress, per deck
    {"deck_progress", nt_rounded_progress, 0, 0},       // 627
    // 628: xypad, per deck
    {"deck_padfx", nt_xypad, 0, 0},                     // 628
    // 629: editarea, global
    {"et_search", nt_editarea, 0, 1},                   // 629
    // 630: cfcurve, global
    {"cfcurve", nt_cfcurve, 0, 1},                      // 630
    // 631-632: group, global
    {"tb_config", nt_group, 0, 1},                      // 631
    {"tb_tab_in_tab", nt_group, 0, 1},                  // 632
    // 633-635: list, global
    {"playlist", nt_list, 0, 1},                        // 633
    {"tz_playlist", nt_list, 0, 1},                     // 634
    {"sidelist", nt_list, 0, 1},                        // 635
    // 636: browser, global
    {"browser", nt_browser, 0, 1},                      // 636
    // 637: button, global
    {"action_lastaction", nt_button, 0, 1},             // 637
};

// The index is the text id. Empty strings hold ids that are not used: getTextIdByName rejects an
// empty name, so these rows cannot be reached by name, and getTextIdName returns "" for them. The
// list must fill all kUiTextCount entries, because findName compares every entry with strcmp.
const char* const g_textIdNames[kUiTextCount] = {
    "_txt_none",  // 0
    "txt_ok",
    "txt_cancel",
    "txt_yes",
    "txt_no",
    "txt_seconds",
    "txt_miliseconds",
    "txt_update",
    "txt_load",
    "txt_save",
    "txt_saveas",  // 10
    "txt_retry",
    "txt_space",
    "txt_backspace",
    "",  // 14
    "txt_month1",
    "txt_month2",
    "txt_month3",
    "txt_month4",
    "txt_month5",
    "txt_month6",  // 20
    "txt_month7",
    "txt_month8",
    "txt_month9",
    "txt_month10",
    "txt_month11",
    "txt_month12",
    "txt_tag_no",
    "txt_tag_artist",
    "txt_tag_title",
    "txt_tag_bpm",  // 30
    "txt_tag_time",
    "txt_tag_genre",
    "txt_tag_key",
    "txt_tag_comment",
    "txt_tag_album",
    "txt_tag_track",
    "txt_tag_year",
    "txt_tag_filename",
    "txt_appdatafolderpermission",
    "txt_screenres_low",  // 40
    "",  // 41
    "txt_itunes_not_installed",
    "",  // 43
    "txt_file_not_loaded",
    "txt_not_enough_free_memory",
    "txt_cant_save_database",
    "txt_hardware_controller_not_present",
    "txt_tag_saving_error",
    "txt_file_too_big",
    "txt_app_already_started",  // 50
    "txt_not_enough_disk_space_rec",
    "txt_confirm_clear",
    "txt_confirm_clear_list",
    "txt_confirm_clear_list_searching",
    "txt_confirm_remove_items",
    "txt_confirm_remove",
    "txt_confirm_save_searching",
    "txt_confirm_save",
    "txt_confirm_exit",
    "txt_confirm_delete_list",  // 60
    "txt_confirm_analyze_all",
    "txt_confirm_load_deck",
    "txt_confirm_unload_deck",
    "txt_confirm_screen_resolution_change",
    "txt_confirm_remove_dead_files",
    "txt_about",
    "",  // 67
    "",  // 68
    "",  // 69
    "",  // 70
    "",  // 71
    "",  // 72
    "",  // 73
    "",  // 74
    "txt_preferences",
    "txt_load_list_title",
    "txt_saveas_list_title",
    "txt_addfile_title",
    "txt_addfolder_title",
    "txt_addsongs_title",  // 80
    "txt_add_dialog_msg1",
    "txt_add_dialog_msg2",
    "txt_add_dialog_msg2linux",
    "txt_add_dialog_msg3",
    "txt_search_song_msg",
    "txt_saverec_title",
    "txt_loading1",
    "txt_loading2",
    "txt_loading_progress_ram",
    "txt_loading_progress_disk",  // 90
    "txt_analyzing",
    "txt_load_sample_title",
    "txt_all_supported_files",
    "txt_no_audio",
    "txt_no_midi",
    "",  // 96
    "",  // 97
    "txt_choose_effect",
    "txt_sorting_blocked",
    "",  // 100
    "",  // 101
    "",  // 102
    "txt_menu_prelistensong",
    "txt_menu_setasnext",
    "txt_menu_loaddeck",
    "txt_menu_addtolist",
    "txt_menu_clearlist",
    "txt_menu_lockcolumnsorting",
    "txt_menu_lockcolumnsize",
    "txt_menu_newplaylistfromfolder",  // 110
    "txt_menu_removefromdatabase",
    "txt_menu_addtodatabase",
    "txt_menu_newplaylist",
    "txt_menu_addfilefoldersitunes",
    "txt_menu_deleteplaylist",
    "txt_menu_renameplaylist",
    "txt_menu_exportplaylist",
    "txt_menu_addtofavorites",
    "txt_menu_removefromfavorites",
    "txt_folderaddtodb",  // 120
    "txt_anewplaylistwascreatedfromfolder",
    "txt_list_name",
    "txt_enter_new_playlist_name",
    "txt_newplaylist_default_name",
    "txt_edit_list_name",
    "txt_desktop",
    "txt_mydocuments",
    "txt_homefolder",
    "txt_globalbrowser",
    "txt_browser",  // 130
    "txt_database",
    "txt_lists",
    "txt_explorer",
    "txt_history",
    "txt_automixplaylist",
    "txt_favorites",
    "txt_menu_loadsample",
    "txt_menu_loopbeats",
    "txt_menu_analyze",
    "txt_menu_analyze_all",  // 140
    "txt_menu_removedeadfiles",
    "txt_menu_physicalremove",
    "txt_confirm_physicalremove",
    "txt_deadfiles_removed",
    "txt_menu_editfileinfo",
    "txt_menu_setcuepoint",
    "txt_taginfo",
    "txt_add_files",
    "txt_add_folder",
    "txt_import_itunes",  // 150
    "txt_import_list",
    "txt_auto_sync",
    "txt_sampler_select",
    "txt_load_sample",
    "txt_drag_file_here_to_load",
    "txt_time_elapsed",
    "txt_time_left",
    "txt_soft",
    "txt_normal",
    "txt_hard",  // 160
    "txt_both",
    "txt_never",
    "txt_please_set_bpm_first",
    "txt_please_enable_hq_time_pitch",
    "txt_scan_external_plugins",
    "txt_scan_external_plugins_warn_crash",
    "txt_scan_external_plugins_found",
    "txt_continue_question",
    "txt_video",
    "txt_karaoke",  // 170
    "txt_send_loop_to",
    "",  // 172
    "",  // 173
    "",  // 174
    "",  // 175
    "",  // 176
    "",  // 177
    "",  // 178
    "",  // 179
    "",  // 180
    "",  // 181
    "",  // 182
    "",  // 183
    "",  // 184
    "",  // 185
    "",  // 186
    "",  // 187
    "txt_cfg_preferences",
    "txt_cfg_general",
    "txt_cfg_audio",  // 190
    "txt_cfg_midi",
    "txt_cfg_audio_midi",
    "txt_cfg_reset_deck",
    "txt_cfg_beat_automix",
    "txt_cfg_jw_scratch_mode",
    "txt_cfg_use_hq_timepitch",
    "txt_cfg_show_hints",
    "txt_cfg_slow_reset",
    "txt_cfg_use_jw_pitch",
    "txt_cfg_allow_automix_current_list",  // 200
    "txt_cfg_automix_fadetime",
    "txt_cfg_select_skin",
    "txt_cfg_select_midiin",
    "txt_cfg_select_midiout",
    "txt_cfg_select_audio",
    "txt_cfg_latency",
    "txt_cfg_asio_cp",
    "txt_cfg_output_mode",
    "txt_cfg_om_normal",
    "txt_cfg_om_split",  // 210
    "txt_cfg_om_multi",
    "txt_cfg_om_reverse",
    "txt_cfg_remember_song_eq",
    "txt_cfg_select_timecode_type",
    "txt_cfg_disable_autocueing",
    "txt_cfg_monitor_using_info",
    "txt_cfg_sel_additional_device",
    "txt_cfg_samples",
    "txt_cfg_adv_samples_options",
    "txt_cfg_adv_samples_volume",  // 220
    "txt_cfg_adv_samples_pitch",
    "txt_cfg_adv_samples_idle_time",
    "txt_cfg_use_external_mixer",
    "txt_cfg_disable_cf_when_in_external_mixer_mode",
    "txt_cfg_use_perceptual_auto_gain",
    "txt_cfg_enable_video_mixing_window",
    "txt_cfg_remember_history",
    "txt_cfg_use_opengl",
    "txt_cfg_use_hq_video",
    "txt_cfg_cf_curve",  // 230
    "txt_cfg_warning_change_needs_restart",
    "txt_cfg_pitch_tempo_range",
    "txt_cfg_cutoff_filter_mode",
    "txt_cfg_load_songs_in_ram",
    "txt_bpm_value",
    "txt_bpm_tap_beat",
    "txt_bpm_manual_input",
    "txt_bpm_automatic",
    "txt_pl_name",
    "txt_pl_name_disconnected",  // 240
    "txt_pl_name_expired",
    "txt_pl_name_connected",
    "txt_pl_locker",
    "txt_pl_locker_total",
    "txt_pl_locker_updating",
    "txt_pl_locker_updating_progress",
    "txt_pl_locker_updating_error",
    "txt_pl_locker_na",
    "txt_pl_search",
    "txt_pl_searching",  // 250
    "txt_pl_search_error",
    "txt_pl_search_results",
    "txt_pl_playlists",
    "txt_pl_playlists_total",
    "txt_pl_playlists_error",
    "txt_pl_playlists_updating",
    "txt_pl_genres",
    "txt_pl_favorite_tracks",
    "txt_pl_favorite_releases",
    "txt_pl_confirm_logout",  // 260
    "txt_pl_menu_login_out",
    "txt_pl_menu_login",
    "txt_pl_menu_logout",
    "txt_pl_menu_force_sync",
    "txt_pl_cannot_record_licensed_content",
    "txt_sd_name",
    "txt_sd_cant_load_bmp",
    "txt_sd_confirm_quit_title",
    "txt_sd_confirm_quit_normal",
    "txt_sd_confirm_quit_save",  // 270
    "txt_sd_menu_file",
    "txt_sd_menu_about",
    "txt_sd_menu_exit",
    // Why the streaming service's sign-in could not start.
    "txt_pl_signin_offline",
    "txt_pl_signin_service_error",
    "txt_pl_signin_malformed",  // 276
    "txt_pl_signin_local",
    // The locker entry when the service's list ended early.
    "txt_pl_locker_incomplete",  // 278
};

// getNodeTypeByName returns a row index as the node type, so this order must match the nt_ values
// used in g_nodeIdTable: "none" is nt_none and "button" must be nt_button.
const char* const g_nodeTypeNames[kNodeTypeCount] = {
    "none", "button", "slider", "textarea", "image", "backsolid", "dropzone",
    "dropdownlist", "browser", "list", "editarea", "vumeter", "sounddisplay", "xypad",
    "rounded_progress", "playlive", "wheel", "beatpos", "beatdiff", "video", "flow",
    "seqpos", "cfcurve", "waveform", "grid", "group", "unknown",
};

// The index is the window kind. "_window_MAX" is an ordinary row here, so looking up its name
// returns its index like any other.
const char* const g_windowKindNames[kWindowKindCount] = {
    "main", "dialog_confirm", "dialog_message", "_window_MAX",
};

// Only membership is tested (isScaledAttributeName), so the order of these names does not affect
// any lookup in this file.
const char* const g_scaledAttributeNames[kScaledAttributeCount] = {
    "width", "posx", "upx", "overx", "downx", "selx", "overselx", "downselx", "onx", "cursorwidth",
    "cursorupx", "cursoroverx", "iconx", "maskx", "progressmaskx", "transparentwheelx", "defimgx",
    "pressedx", "cellcursorx", "cellselectedx", "celloverx", "celloverw", "celloveroffsetx",
    "celloverspacex", "cue1x", "cue2x", "cue3x", "cue4x", "cue5x", "cue1w", "cue2w", "cue3w",
    "cue4w", "cue5w", "height", "posy", "upy", "overy", "downy", "sely", "oversely", "downsely",
    "ony", "cursorheight", "cursorupy", "cursorovery", "icony", "masky", "progressmasky",
    "transparentwheely", "defimgy", "pressedy", "cellcursory", "cellselectedy", "cellovery",
    "celloverh", "celloveroffsety", "celloverspacey", "cue1y", "cue2y", "cue3y", "cue4y", "cue5y",
    "cue1h", "cue2h", "cue3h", "cue4h", "cue5h", "iconsize", "iconspace", "radius", "innerradius",
    "roundrectradius", "cursorsize", "size", "fontoffsetx", "elementwidth", "firstelementoffset",
    "granularity", "offsetbegin", "offsetend", "cursorpos", "celloffset", "cellwidth", "cellheight",
    "linewidth", "linesize", "fontsize",
};

namespace {

// An atomic function pointer, so it can be set and read on different threads without a lock. It
// starts null, and while it is null getNodeSlotByName answers -1 for every name.
std::atomic<MvCustomNodeSlotLookup> s_customNodeLookup{nullptr};

// Exact, case-sensitive comparison; "Close" does not match "close".
bool sameName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Index of the first entry equal to name, or -1; empty names never match.
template <int N>
int findName(const char* const (&names)[N], const char* name) {
    // Null and empty names return -1 before any comparison, which is why empty rows in the tables
    // never match.
    if (name == nullptr || name[0] == '\0')
        return -1;
    // A linear scan over all N entries; the first equal entry wins.
    for (int i = 0; i < N; ++i) {
        if (sameName(names[i], name))
            return i;
    }
    return -1;
}

// The valid node id range, 0..kNodeIdCount-1, guarding every table read by id below.
bool isNodeId(int nodeId) { return nodeId >= 0 && nodeId < kNodeIdCount; }

} // namespace

int getNodeIdByName(const char* name) {
    // Null or empty input falls back to id 0 (action_none), unlike findName's -1.
    if (name == nullptr || name[0] == '\0')
        return 0;
    // A linear scan over the whole table. For example "close" gives 3 and "deck_play_pause" gives
    // 84.
    for (int id = 0; id < kNodeIdCount; ++id) {
        if (sameName(g_nodeIdTable[id].name, name))
            return id;
    }
    // An unknown name also gives 0, so callers cannot tell an unknown name from "action_none" by
    // the id alone.
    return 0;
}

// Out-of-range ids give "", never a null pointer.
const char* getNodeIdName(int nodeId) { return isNodeId(nodeId) ? g_nodeIdTable[nodeId].name : ""; }

// Out-of-range ids report nt_none rather than reading past the table.
int getNodeIdType(int nodeId) { return isNodeId(nodeId) ? g_nodeIdTable[nodeId].nodeType : nt_none; }

// No range check is needed, because getNodeIdByName always returns a valid index. Unknown names
// land on row 0 and report nt_none.
int getNodeIdType(const char* name) { return g_nodeIdTable[getNodeIdByName(name)].nodeType; }

// The label flag is 1 only for the label_ rows; out-of-range ids give 0.
int isLabelNodeId(int nodeId) { return isNodeId(nodeId) ? g_nodeIdTable[nodeId].isLabel : 0; }

// Unknown names land on row 0, whose label flag is 0.
int isLabelNodeId(const char* name) { return g_nodeIdTable[getNodeIdByName(name)].isLabel; }

// True only for a valid id whose row has the flag. Row 0 and the empty row 542 are flagged global.
bool isGlobalNodeId(int nodeId) { return isNodeId(nodeId) && g_nodeIdTable[nodeId].isGlobal != 0; }

int getNodeTypeByName(const char* name) {
    // "none" itself and unknown names both give 0.
    int type = findName(g_nodeTypeNames, name);
    // An unknown type name maps to nt_none instead of -1, so the result can always be used as a
    // type.
    return type < 0 ? nt_none : type;
}

const char* getNodeTypeName(int nodeType) {
    // Out-of-range types give "".
    return nodeType >= 0 && nodeType < kNodeTypeCount ? g_nodeTypeNames[nodeType] : "";
}

// Unknown or empty names give -1 here, not 0 as getNodeIdByName does. Callers must check for it
// before using the result as an index.
int getTextIdByName(const char* name) { return findName(g_textIdNames, name); }

const char* getTextIdName(int textId) {
    // Also gives "" for the rows that hold unused ids.
    return textId >= 0 && textId < kUiTextCount ? g_textIdNames[textId] : "";
}

int getWindowKindByName(const char* name) {
    // Only a null name defaults to the main window. An empty or unknown name falls through to
    // findName and gives -1.
    if (name == nullptr)
        return wk_main;
    return findName(g_windowKindNames, name);
}

const char* getWindowKindName(int windowKind) {
    // Out-of-range kinds give "".
    return windowKind >= 0 && windowKind < kWindowKindCount ? g_windowKindNames[windowKind] : "";
}

// True for any name in the list, for example "width" or "fontsize"; false for null or empty names.
bool isScaledAttributeName(const char* name) { return findName(g_scaledAttributeNames, name) >= 0; }

// Passing null switches the custom lookup off again, and getNodeSlotByName then returns -1 for
// every name.
void setCustomNodeSlotLookup(MvCustomNodeSlotLookup lookup) { s_customNodeLookup.store(lookup); }

int getNodeSlotByName(const char* name, int deck) {
    // Loaded once, so the rest of the call uses one consistent lookup even if another thread
    // replaces it meanwhile.
    MvCustomNodeSlotLookup customLookup = s_customNodeLookup.load();
    // Even names from the table need a lookup installed, although the table path further down does
    // not call it.
    if (customLookup == nullptr || name == nullptr || name[0] == '\0')
        return -1;
    // Names starting with '_', and any deck below -1, go entirely to the custom lookup and skip
    // the table and its deck checks.
    if (name[0] == '_' || deck < -1)
        return customLookup(name);
    // Only real nodes have slots: "action_none" and "action_lastaction" only bound the table.
    int nodeId = getNodeIdByName(name);
    // Unknown names come back as id 0 and fail here, as do the two ids that only bound the table.
    if (nodeId < kFirstNodeId || nodeId > kLastNodeId)
        return -1;
    // A global id needs deck -1 and a per-deck id needs deck 0..3. For example ("close", -1)
    // passes, ("close", 0) gives -1, and ("deck_play_pause", 2) goes on to nodeSlotOf(84, 2).
    if (isGlobalNodeId(nodeId) ? deck != -1 : (deck < 0 || deck > 3))
        return -1;
    return nodeSlotOf(nodeId, deck);
}
