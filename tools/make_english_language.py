#!/usr/bin/env python3
"""Writes languages/english.xml, the program's English language file.

    python3 tools/make_english_language.py           # write the file
    python3 tools/make_english_language.py --check   # fail when the file is out of date

The texts live here; the file is generated so that it stays complete and in the order of
the node and text tables (main_dj/tables/MvNodeTables.cpp), which this tool reads for the
names. It refuses to write when a named UI text or a node lacks its English text, or when
a text here names something the tables do not know.

File layout: root "languagestrings" (language, locale, targetversion), then one "string"
element per UI text id and a "label" and a "hint" element per node, each with the name in
"action" and the text in "value". In a value the two characters backslash and n stand for
a line break.

Placeholders: a few texts carry a value that the program fills in by plain text
substitution (a language text is never used as a printf format):
    {deck}     label_deck: the deck letter A to D
    {count}    a number of items (txt_pl_locker_total, txt_pl_locker_incomplete,
               txt_pl_playlists_total, txt_scan_external_plugins_found,
               txt_deadfiles_removed)
    {percent}  a whole percentage (txt_pl_locker_updating_progress)
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLES = os.path.join(ROOT, "main_dj", "tables", "MvNodeTables.cpp")
OUTPUT = os.path.join(ROOT, "languages", "english.xml")

LANGUAGE = "english"
LOCALE = "English"
TARGET_VERSION = 100

PLACEHOLDERS = {
    "label_deck": ["{deck}"],
    "txt_pl_locker_total": ["{count}"],
    "txt_pl_locker_incomplete": ["{count}"],
    "txt_pl_playlists_total": ["{count}"],
    "txt_scan_external_plugins_found": ["{count}"],
    "txt_deadfiles_removed": ["{count}"],
    "txt_pl_locker_updating_progress": ["{percent}"],
}

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]

# UI texts by text name.
TEXTS = {
    "txt_ok": "OK",
    "txt_cancel": "Cancel",
    "txt_yes": "Yes",
    "txt_no": "No",
    "txt_seconds": "seconds",
    "txt_miliseconds": "milliseconds",
    "txt_update": "Update",
    "txt_load": "Load",
    "txt_save": "Save",
    "txt_saveas": "Save as...",
    "txt_retry": "Retry",
    "txt_space": "Space",
    "txt_backspace": "Backspace",
    "txt_tag_no": "No.",
    "txt_tag_artist": "Artist",
    "txt_tag_title": "Title",
    "txt_tag_bpm": "BPM",
    "txt_tag_time": "Time",
    "txt_tag_genre": "Genre",
    "txt_tag_key": "Key",
    "txt_tag_comment": "Comment",
    "txt_tag_album": "Album",
    "txt_tag_track": "Track",
    "txt_tag_year": "Year",
    "txt_tag_filename": "Filename",
    "txt_appdatafolderpermission":
        "Qova RUX 3 cannot write to its data folder. Please check the folder's permissions.",
    "txt_screenres_low":
        "The screen resolution is too low. Qova RUX 3 needs at least 900 x 600 pixels.",
    "txt_itunes_not_installed": "No iTunes library was found on this computer.",
    "txt_file_not_loaded": "File not loaded",
    "txt_not_enough_free_memory": "There is not enough free memory.",
    "txt_cant_save_database": "The music database could not be saved.",
    "txt_hardware_controller_not_present": "The hardware controller is not connected.",
    "txt_tag_saving_error": "The tags could not be saved to the file.",
    "txt_file_too_big": "The file is too big to be loaded.",
    "txt_app_already_started": "Qova RUX 3 is already running.",
    "txt_not_enough_disk_space_rec": "There is not enough free disk space to record.",
    "txt_confirm_clear": "Clear list",
    "txt_confirm_clear_list": "Remove all tracks from this list?",
    "txt_confirm_clear_list_searching": "Remove all tracks found by the search from this list?",
    "txt_confirm_remove_items": "Remove the selected tracks from the list?",
    "txt_confirm_remove": "Remove tracks",
    "txt_confirm_save_searching": "Save the search results as a new list?",
    "txt_confirm_save": "Save the changes?",
    "txt_confirm_exit": "Do you really want to quit Qova RUX 3?",
    "txt_confirm_delete_list": "Delete this playlist?",
    "txt_confirm_analyze_all":
        "Analyze the tempo, loudness and key of every track in this list?\\n"
        "This may take some time.",
    "txt_confirm_load_deck": "This deck is playing. Load the new track anyway?",
    "txt_confirm_unload_deck": "This deck is playing. Unload the track anyway?",
    "txt_confirm_screen_resolution_change":
        "The screen resolution has changed. Load the user interface again?",
    "txt_confirm_remove_dead_files":
        "Remove all tracks whose files no longer exist from the database?",
    "txt_about": "About",
    "txt_preferences": "Preferences",
    "txt_load_list_title": "Import playlist",
    "txt_saveas_list_title": "Export playlist",
    "txt_addfile_title": "Add files",
    "txt_addfolder_title": "Add folder",
    "txt_addsongs_title": "Add tracks",
    "txt_add_dialog_msg1": "Add tracks to the music database.",
    "txt_add_dialog_msg2": "Add tracks to this list.",
    "txt_add_dialog_msg2linux": "Add tracks to this list.",
    "txt_add_dialog_msg3": "\\nAdding many files may take some time.",
    "txt_search_song_msg": "Search...",
    "txt_saverec_title": "Save recording as",
    "txt_loading1": "Loading...",
    "txt_loading2": "Please wait...",
    "txt_loading_progress_ram": "Loading into memory",
    "txt_loading_progress_disk": "Reading from disk",
    "txt_analyzing": "Analyzing",
    "txt_load_sample_title": "Load sample",
    "txt_all_supported_files": "All supported files",
    "txt_no_audio": "No audio device",
    "txt_no_midi": "No MIDI device",
    "txt_choose_effect": "Choose an effect",
    "txt_sorting_blocked": "Sorting is locked for this list.",
    "txt_menu_prelistensong": "Preview track",
    "txt_menu_setasnext": "Play next",
    "txt_menu_loaddeck": "Load on deck",
    "txt_menu_addtolist": "Add files to the list...",
    "txt_menu_clearlist": "Clear list",
    "txt_menu_lockcolumnsorting": "Lock column sorting",
    "txt_menu_lockcolumnsize": "Lock column widths",
    "txt_menu_newplaylistfromfolder": "New playlist from folder",
    "txt_menu_removefromdatabase": "Remove from database",
    "txt_menu_addtodatabase": "Add to database",
    "txt_menu_newplaylist": "New playlist",
    "txt_menu_addfilefoldersitunes": "Add files, folders or the iTunes library...",
    "txt_menu_deleteplaylist": "Delete playlist",
    "txt_menu_renameplaylist": "Rename playlist",
    "txt_menu_exportplaylist": "Export playlist...",
    "txt_menu_addtofavorites": "Add to favorites",
    "txt_menu_removefromfavorites": "Remove from favorites",
    "txt_folderaddtodb": "The folder's tracks are being added to the database in the background.",
    "txt_anewplaylistwascreatedfromfolder":
        "A new playlist was created from the folder. Its tracks are added in the background.",
    "txt_list_name": "Name of the playlist:",
    "txt_enter_new_playlist_name": "Playlist name",
    # The program appends a number to this default name ("New playlist 1").
    "txt_newplaylist_default_name": "New playlist ",
    "txt_edit_list_name": "New name of the playlist:",
    "txt_desktop": "Desktop",
    "txt_mydocuments": "Documents",
    "txt_homefolder": "Home folder",
    "txt_globalbrowser": "Library",
    "txt_browser": "Browser",
    "txt_database": "Database",
    "txt_lists": "Lists",
    "txt_explorer": "Folders",
    "txt_history": "History",
    "txt_automixplaylist": "Automix list",
    "txt_favorites": "Favorites",
    "txt_menu_loadsample": "Load sample...",
    "txt_menu_loopbeats": "Loop length in beats",
    "txt_menu_analyze": "Analyze",
    "txt_menu_analyze_all": "Analyze all tracks",
    "txt_menu_removedeadfiles": "Remove missing files",
    "txt_menu_physicalremove": "Delete file from disk",
    "txt_confirm_physicalremove": "Delete the selected files from the disk? This cannot be undone.",
    "txt_deadfiles_removed": "Tracks removed from the database: {count}",
    "txt_menu_editfileinfo": "Edit track info...",
    "txt_menu_setcuepoint": "Set cue point",
    "txt_taginfo": "Track info",
    "txt_add_files": "Add files",
    "txt_add_folder": "Add folder",
    "txt_import_itunes": "Import iTunes library",
    "txt_import_list": "Import playlist",
    "txt_auto_sync": "Auto sync",
    "txt_sampler_select": "Beats",
    "txt_load_sample": "Load sample",
    "txt_drag_file_here_to_load": "Drag a track here to load it",
    "txt_time_elapsed": "Elapsed",
    "txt_time_left": "Remaining",
    "txt_soft": "Soft",
    "txt_normal": "Normal",
    "txt_hard": "Hard",
    "txt_both": "Both",
    "txt_never": "Never",
    "txt_please_set_bpm_first": "Please set the tempo (BPM) of the sample first.",
    "txt_please_enable_hq_time_pitch":
        "Changing the key needs high-quality time stretching. "
        "Please switch it on in the preferences.",
    "txt_scan_external_plugins": "Scan for external effects",
    "txt_scan_external_plugins_warn_crash":
        "Scanning loads every external effect plug-in it finds. "
        "A faulty plug-in can make the program close.",
    "txt_scan_external_plugins_found": "External effects found: {count}",
    "txt_continue_question": "Continue?",
    "txt_video": "Video output",
    "txt_karaoke": "Karaoke",
    "txt_send_loop_to": "Send loop to",
    "txt_cfg_preferences": "Preferences",
    "txt_cfg_general": "General",
    "txt_cfg_audio": "Audio",
    "txt_cfg_midi": "MIDI",
    "txt_cfg_audio_midi": "Audio and MIDI",
    "txt_cfg_reset_deck": "Reset effects, equalizer and gain when a track is loaded",
    "txt_cfg_beat_automix": "Beat-matched automix",
    "txt_cfg_jw_scratch_mode": "Jog wheel scratches",
    "txt_cfg_use_hq_timepitch": "High-quality time stretching (key lock)",
    "txt_cfg_show_hints": "Show hints",
    "txt_cfg_slow_reset": "Glide the pitch back when it is reset",
    "txt_cfg_use_jw_pitch": "Jog wheel bends the pitch",
    "txt_cfg_allow_automix_current_list": "Automix plays the current list",
    "txt_cfg_automix_fadetime": "Automix fade time",
    "txt_cfg_select_skin": "User interface",
    "txt_cfg_select_midiin": "MIDI input",
    "txt_cfg_select_midiout": "MIDI output",
    "txt_cfg_select_audio": "Audio device",
    "txt_cfg_latency": "Latency",
    "txt_cfg_asio_cp": "Driver settings",
    "txt_cfg_output_mode": "Output mode",
    "txt_cfg_om_normal": "Normal: master only",
    "txt_cfg_om_split": "Split: master left, headphones right",
    "txt_cfg_om_multi": "Multichannel: master and headphones on separate outputs",
    "txt_cfg_om_reverse": "Reversed split: headphones left, master right",
    "txt_cfg_remember_song_eq": "Remember the equalizer of each track",
    "txt_cfg_select_timecode_type": "Timecode type",
    "txt_cfg_disable_autocueing": "Do not skip the silence at the start of a track",
    "txt_cfg_monitor_using_info":
        "Listening in headphones needs a sound card with four outputs or a second audio device.",
    "txt_cfg_sel_additional_device": "Second audio device (headphones)",
    "txt_cfg_samples": "Sampler",
    "txt_cfg_adv_samples_options": "Advanced sampler options",
    "txt_cfg_adv_samples_volume": "Sampler volume",
    "txt_cfg_adv_samples_pitch": "Sampler pitch",
    "txt_cfg_adv_samples_idle_time": "Sampler idle time",
    "txt_cfg_use_external_mixer": "Use an external mixer",
    "txt_cfg_disable_cf_when_in_external_mixer_mode":
        "Switch off the crossfader and volumes when using an external mixer",
    "txt_cfg_use_perceptual_auto_gain": "Automatic gain by perceived loudness",
    "txt_cfg_enable_video_mixing_window": "Show the video output window",
    "txt_cfg_remember_history": "Remember the history",
    "txt_cfg_use_opengl": "Use OpenGL",
    "txt_cfg_use_hq_video": "High-quality video",
    "txt_cfg_cf_curve": "Crossfader curve",
    "txt_cfg_warning_change_needs_restart": "This change takes effect when Qova RUX 3 starts again.",
    "txt_cfg_pitch_tempo_range": "Pitch range",
    "txt_cfg_cutoff_filter_mode": "Filter mode",
    "txt_cfg_load_songs_in_ram": "Load whole tracks into memory",
    "txt_bpm_value": "BPM",
    "txt_bpm_tap_beat": "Tap beat",
    "txt_bpm_manual_input": "Manual input",
    "txt_bpm_automatic": "Automatic",
    "txt_pl_name": "Online music",
    "txt_pl_name_disconnected": "Online music (signed out)",
    "txt_pl_name_expired": "Online music (subscription expired)",
    "txt_pl_name_connected": "Online music",
    "txt_pl_locker": "Locker",
    "txt_pl_locker_total": "Locker ({count} tracks)",
    "txt_pl_locker_updating": "Locker (updating...)",
    "txt_pl_locker_updating_progress": "Locker (updating {percent}%)",
    "txt_pl_locker_updating_error": "Locker (update failed)",
    "txt_pl_locker_na": "Locker (not available)",
    "txt_pl_search": "Online search",
    "txt_pl_searching": "Searching...",
    "txt_pl_search_error": "Search failed",
    "txt_pl_search_results": "Search results",
    "txt_pl_playlists": "Playlists",
    "txt_pl_playlists_total": "Playlists ({count})",
    "txt_pl_playlists_error": "Playlists (update failed)",
    "txt_pl_playlists_updating": "Playlists (updating...)",
    "txt_pl_genres": "Genres",
    "txt_pl_favorite_tracks": "Favorite tracks",
    "txt_pl_favorite_releases": "Favorite releases",
    "txt_pl_confirm_logout": "Sign out of the online music service?",
    "txt_pl_menu_login_out": "Sign in / Sign out",
    "txt_pl_menu_login": "Sign in",
    "txt_pl_menu_logout": "Sign out",
    "txt_pl_menu_force_sync": "Synchronize now",
    "txt_pl_cannot_record_licensed_content": "Tracks of the online music service cannot be recorded.",
    "txt_sd_name": "Skin designer",
    "txt_sd_cant_load_bmp": "The image could not be loaded.",
    "txt_sd_confirm_quit_title": "Quit",
    "txt_sd_confirm_quit_normal": "Do you really want to quit?",
    "txt_sd_confirm_quit_save": "Save the changes before quitting?",
    "txt_sd_menu_file": "File",
    "txt_sd_menu_about": "About",
    "txt_sd_menu_exit": "Exit",
    "txt_pl_signin_offline": "The online music service cannot be reached. Check the connection to the internet, then try again.",
    "txt_pl_signin_service_error": "The online music service could not start the sign-in. Try again in a moment.",
    "txt_pl_signin_malformed": "The online music service's answer could not be read. Try again in a moment.",
    "txt_pl_signin_local": "The online music service's storage on this computer cannot be opened. Check that the disk has free space and the program's data folder can be written, then try again.",
    "txt_pl_locker_incomplete": "Locker ({count} tracks, list incomplete)",
}
for _i, _month in enumerate(MONTHS):
    TEXTS["txt_month%d" % (_i + 1)] = _month

# Node labels and hints by node name: (label, hint). The label is a button's caption or a
# label node's text; the hint is the tool tip.
NODES = {}


def node(name, label, hint):
    if name in NODES:
        raise SystemExit("node text given twice: " + name)
    NODES[name] = (label, hint)


# Window and list buttons.
for suffix in ("", "2"):
    node("minimize" + suffix, "Minimize", "Minimize the window")
    node("maximize" + suffix, "Full screen", "Switch full screen on or off")
    node("close" + suffix, "Close", "Quit Qova RUX 3")
node("insert", "Insert", "Insert the selected track into the automix list")
node("insert_all", "Insert all", "Insert all tracks of the list into the automix list")
node("list_new", "New list", "Create a new playlist")
node("list_delete", "Delete list", "Delete the selected playlist")
node("list_edit", "Rename list", "Rename the selected playlist")
node("list_import", "Import", "Import a playlist file (M3U or FDL) into the list")
node("list_export", "Export", "Save the list as an M3U playlist")
node("list_sort", "Sort", "Sort the list by a column")
node("recording", "Rec", "Record the mix to a file, broadcast it, or record the video mix")
node("add", "Add", "Add files or a folder to the list")
node("add_dir", "Add folder", "Add a folder and its subfolders to the list")
node("remove", "Remove", "Remove the selected tracks from the list")
node("clear", "Clear", "Remove all tracks from the list")
node("autodj_next", "Mix now", "Start the automix crossfade to the other deck now")
node("autodj_to_left", "Mix to A", "Crossfade to deck A now")
node("autodj_to_right", "Mix to B", "Crossfade to deck B now")
node("ss_preview", "Preview", "Listen to the selected track in the headphones")
node("search_stop", "Clear search", "End the search and show the list again")
node("random", "Random", "Automix picks the next track at random")
node("shuffle", "Shuffle", "Shuffle the order of the list")
node("autodj", "Automix", "Mix the tracks of the automix list automatically")
node("drag_up", "Up", "Move the selected track up")
node("drag_down", "Down", "Move the selected track down")
node("drag_top", "Top", "Move the selected track to the top of the list")
node("drag_bottom", "Bottom", "Move the selected track to the bottom of the list")
node("autodj_more", "Longer fade", "Make the automix crossfade longer")
node("autodj_less", "Shorter fade", "Make the automix crossfade shorter")
node("list_color_clear", "No color", "Remove the color mark from the selected tracks")
for n in range(1, 8):
    node("list_color_%d" % n, "Color %d" % n, "Mark the selected tracks with color %d" % n)
node("list_filter_all", "All", "Show all tracks")
node("list_filter_audio", "Audio", "Show only audio tracks")
node("list_filter_video", "Video", "Show only video tracks")
node("list_filter_karaoke", "Karaoke", "Show only karaoke tracks")
node("list_tag_edit", "Edit tags", "Edit the tags of the selected track")
node("show_info_window", "Info", "Show the details of the selected track")
node("show_hints", "Hints", "Show or hide these hints")
node("lock_crossfaders", "Link", "Link the video crossfader to the audio crossfader")
node("lock_crossfaders_alt", "Link", "Link the video crossfader to the audio crossfader")
node("load_next_singer", "Next singer", "Load the next singer's track onto deck A")
node("learn", "Learn",
     "Learn mode: click a control, then press a key or move a MIDI control to assign it")
node("fx_sel", "FX", "Show the effects of this deck")
node("playlist_sel", "Lists", "Show the lists")
node("fx_add", "Add FX", "Add an effect to this deck")
for suffix in ("", "2"):
    node("about" + suffix, "About", "Show the program version")
    node("cfg" + suffix, "Settings", "Open the preferences")

# Deck buttons.
node("deck_sync", "Sync", "Match this deck's tempo and beat to the playing deck")
node("deck_sync2", "Sync", "Match this deck's tempo and beat to the playing deck")
node("deck_match", "Match", "Match the tempo of this deck to its partner deck")
node("deck_sync_to_a", "Sync A", "Synchronize this deck to deck A")
node("deck_sync_to_b", "Sync B", "Synchronize this deck to deck B")
node("deck_monitor", "PFL", "Listen to this deck in the headphones")
node("deck_boost", "Boost", "Boost the volume of this deck")
node("deck_mute", "Mute", "Mute this deck")

# Global mixer buttons.
node("limiter", "Limiter", "Keep the master output from clipping")
node("enable_video", "Video", "Show the video output window")
node("enable_karaoke", "Karaoke", "Show the video output window for karaoke")
node("reload_skin", "Reload skin", "Load the user interface again")
node("phones_split", "Split", "Split the headphones: cued decks left, master right")
node("talkover", "Talkover", "Lower the music while you talk into the microphone")
node("onair", "On air", "Switch the microphone on")
node("sync_lock", "Sync lock", "Keep synchronized decks locked to the master tempo")
node("fx_master_add", "Add FX", "Add an effect to the master output")
node("fx_master_sel", "Master FX", "Show the master effects")
node("fx_samples_sel", "Sampler", "Show the sampler")

# Deck transport, cues and loops.
node("deck_in_master", "Master", "Send this deck to the master output")
node("deck_edit_bpm", "Edit BPM", "Edit the tempo (BPM) of the track")
node("deck_back_to_top", "Start", "Stop and go back to the start of the track")
node("deck_setcue", "Set cue", "Set the selected cue point at the play position")
node("deck_cue", "Cue", "Go back to the cue point; hold to play from it")
node("deck_play_pause", "Play", "Play or pause the track")
node("deck_cue_play", "Cue play", "Jump to the selected cue point and play")
node("deck_bend_down", "Bend -", "Slow this deck down while held, to nudge the beat back")
node("deck_bend_up", "Bend +", "Speed this deck up while held, to nudge the beat forward")
node("deck_unload", "Eject", "Unload the track from this deck")
node("deck_rev", "Rewind", "Rewind fast while held")
node("deck_fwd", "Forward", "Fast forward while held")
node("deck_reset_pitch", "Reset", "Set the pitch back to 0%")
node("deck_load", "Load", "Load the selected track onto this deck")
node("deck_loop_in_end", "Loop in/out", "Set the loop start, then the loop end")
node("deck_loop_out", "Exit loop", "Leave the loop at its end")
node("deck_loop_reloop", "Reloop", "Play the last loop again")
node("deck_loop_out_or_reloop", "Exit/Reloop", "Leave the active loop, or play the last loop again")
node("deck_loop_prev", "Loop <", "Move the loop back by its length")
node("deck_loop_next", "Loop >", "Move the loop forward by its length")
node("deck_loop_less", "Loop /2", "Halve the loop length")
node("deck_loop_more", "Loop x2", "Double the loop length")
for suffix, label, beats in (("sixteenth", "1/16", "1/16 beat"), ("eighth", "1/8", "1/8 beat"),
                             ("quarter", "1/4", "1/4 beat"), ("half", "1/2", "1/2 beat"),
                             ("1", "1", "1 beat"), ("2", "2", "2 beats"), ("4", "4", "4 beats"),
                             ("8", "8", "8 beats"), ("16", "16", "16 beats"),
                             ("32", "32", "32 beats")):
    node("deck_loop_" + suffix, label,
         "Loop %s from the play position; right-click for a loop ending here" % beats)
for n in range(1, 6):
    node("deck_loop%d" % n, "Loop %d" % n,
         "Saved loop %d: store the active loop, or play the saved one; right-click to clear" % n)
for n in range(1, 6):
    node("deck_loop%d_clear" % n, "Clear %d" % n, "Clear saved loop %d" % n)
node("deck_loop_mode", "Slip",
     "Slip mode: the track runs on silently under a loop and continues from there")
node("deck_slow_bpm", "Slow reset", "Bring the pitch slowly back to 0%")
node("deck_loop_song", "Loop track", "Play the whole track in a loop")
node("deck_reverse", "Reverse", "Play the track backwards")
node("deck_brake", "Brake", "Stop the deck slowly, like a turntable")
for band, word in (("low", "low"), ("mid", "middle"), ("high", "high")):
    node("deck_kill_" + band, "Kill " + band, "Cut the %s frequencies of this deck" % word)
node("deck_search_left", "Search <", "Search backwards while held")
node("deck_search_right", "Search >", "Search forwards while held")
node("deck_scratch", "Scratch", "Scratch mode: the jog wheel scratches instead of nudging")
node("deck_skip_beat_prev", "Beat <", "Jump back one beat")
node("deck_skip_beat", "Beat >", "Jump forward one beat")
node("deck_skip_bar_prev", "Bar <", "Jump back one bar (4 beats)")
node("deck_skip_bar", "Bar >", "Jump forward one bar (4 beats)")
node("deck_key_lock", "Key lock", "Keep the musical key when the tempo changes")
node("deck_analogin", "Line in", "Play the line input of this deck instead of the track")
node("deck_timecodein", "Timecode", "Control this deck with timecode vinyl or CD")
node("deck_timecode_relative", "Relative",
     "Relative mode: follow the speed of the timecode record, not its position")
for n in range(1, 11):
    node("deck_cuepos_%d" % n, "Cue %d" % n,
         "Hot cue %d: play from it, or set it when empty; right-click or hold to clear" % n)
node("deck_cue_in", "Cue in",
     "Cue-in point: play from it, or set it when empty; right-click or hold to clear")
node("deck_cue_out", "Cue out",
     "Cue-out point: play from it, or set it when empty; right-click or hold to clear")
for n in range(1, 11):
    node("deck_clearcuepos_%d" % n, "Clear %d" % n, "Clear hot cue %d" % n)
node("deck_clearcuein", "Clear in", "Clear the cue-in point")
node("deck_clearcueout", "Clear out", "Clear the cue-out point")
node("deck_cuepos_clear", "Clear cue", "Clear the selected hot cue")
node("deck_sd_zoom_less", "Zoom out", "Show more of the track in the waveform")
node("deck_sd_zoom_more", "Zoom in", "Show the waveform in more detail")

# Sampler buttons.
SAMPLER_BUTTONS = (
    ("play", "Play", "Play sample %d; right-click to stop"),
    ("instant", "Instant", "Play sample %d from its start while held"),
    ("stop", "Stop", "Stop sample %d"),
    ("loop", "Loop", "Loop sample %d"),
    ("load", "Load", "Load a file into sampler slot %d"),
    ("rec", "Rec", "Record the master output into sampler slot %d"),
    ("sync", "Sync", "Play sample %d in time with the leading deck"),
    ("monitor", "PFL", "Listen to sample %d in the headphones"),
)
for what, label, hint in SAMPLER_BUTTONS:
    for n in range(1, 9):
        node("sampler%d_%s" % (n, what), label, hint % n)
node("sampler_magic_loop", "Loop to sampler",
     "Copy the active loop of this deck into a free sampler slot")

# Microphone buttons.
node("fx_mic_sel", "Mic FX", "Show the microphone effects")
node("fx_mic_add", "Add FX", "Add an effect to the microphone")
for band, word in (("low", "low"), ("mid", "middle"), ("high", "high")):
    node("mic_kill_" + band, "Kill " + band, "Cut the %s frequencies of the microphone" % word)

# Deck key and effect buttons.
node("deck_key_up", "Key +", "Raise the musical key")
node("deck_key_down", "Key -", "Lower the musical key")
EFFECTS = (
    ("pan", "Autopan", "autopan"),
    ("flanger", "Flanger", "flanger"),
    ("phaser", "Phaser", "phaser"),
    ("reverb", "Reverb", "reverb"),
    ("echo", "Echo", "echo"),
    ("delay", "Delay", "delay"),
    ("beatwaw", "Beat Waw", "Beat Waw"),
    ("cutofflp", "Low-pass", "low-pass filter"),
    ("cutoffhp", "High-pass", "high-pass filter"),
    ("bitcrusher", "Bit crusher", "bit crusher"),
    ("tremolo", "Tremolo", "tremolo"),
)
for key, label, word in EFFECTS:
    node("deck_fx_" + key, label, "Switch the %s effect of this deck on or off" % word)
node("deck_audio_fx_x_prev", "X FX <", "Previous effect on the pad's horizontal axis")
node("deck_audio_fx_x_next", "X FX >", "Next effect on the pad's horizontal axis")
node("deck_audio_fx_y_prev", "Y FX <", "Previous effect on the pad's vertical axis")
node("deck_audio_fx_y_next", "Y FX >", "Next effect on the pad's vertical axis")
for unit in (1, 2):
    node("deck_fx%d_prev" % unit, "FX%d <" % unit, "Previous effect for effect unit %d" % unit)
    node("deck_fx%d_next" % unit, "FX%d >" % unit, "Next effect for effect unit %d" % unit)
    node("deck_fx%d_toggle" % unit, "FX%d" % unit, "Switch effect unit %d on or off" % unit)
node("deck_edit_bpm_tapbeat", "Tap", "Tap along with the beat to set the tempo")
node("deck_edit_bpm_downbeat", "Downbeat", "Mark the play position as the first beat of a bar")
node("deck_edit_bpm_half", "BPM /2", "Halve the tempo")
node("deck_edit_bpm_less", "BPM -", "Lower the tempo a little")
node("deck_edit_bpm_more", "BPM +", "Raise the tempo a little")
node("deck_edit_bpm_double", "BPM x2", "Double the tempo")
node("deck_edit_bpm_movel", "Grid <", "Move the beat grid to the left")
node("deck_edit_bpm_mover", "Grid >", "Move the beat grid to the right")
node("deck_edit_bpm_remove_grid", "Remove grid", "Remove the beat grid")
node("deck_edit_bpm_add_grid", "Add grid", "Add a beat grid from the play position")

# Dialog nodes.
node("special_dialog_ok", "OK", "Accept")
node("special_dialog_cancel", "Cancel", "Close without changes")
node("special_dialog_message", "Message", "The message of the dialog")
node("special_dialog_input", "Input", "Type your answer here")

# Displays.
node("deck_playlive", "Live", "Live view of this deck")
node("flow", "Cover flow", "Browse the tracks by their cover art")
node("deck_wheel", "Jog wheel", "Turn to nudge the tempo; press and turn to scratch")
node("deck_video", "Video", "The video of this deck; drop a track here to load it")
node("video_preview", "Video preview", "Preview of the video mix; click to show the video output")
node("deck_beatpos", "Beat", "Position of the beat within the bar")
node("deck_beatdiff", "Beat offset", "How far the beat of this deck is from the other deck's")
node("beatdiff", "Beat offset", "How far apart the beats of decks A and B are")
node("deck_waveform", "Waveform", "Waveform of the track around the play position")

# Global sliders.
node("preview", "Preview", "Position of the preview; drag to move it")
node("master_volume", "Master", "Volume of the master output")
node("monitor_volume", "Headphones", "Volume of the headphones")
node("microphone_volume", "Mic", "Volume of the microphone")
node("master_gain", "Master gain", "Gain of the master output")
node("monitor_gain", "Phones gain", "Gain of the headphones")
node("monitor_gain2", "Phones gain", "Gain of the headphones")
node("master_balance", "Balance", "Balance of the master output between left and right")
node("cf_curve", "Curve", "Crossfader curve: soft for long blends, hard for cuts")
node("crossfader", "Crossfader", "Blend between the left and right decks; double-click to center")
node("cue_pfl_mix", "Cue select", "Choose the decks you hear in the headphones: left, both or right")
node("cue_pgm_mix", "Cue mix", "Blend the headphones between the cued decks and the master")
node("deck_volume", "Volume", "Volume of this deck")
node("cf_audio", "Audio crossfader", "Crossfader of the audio")
node("cf_video", "Video crossfader", "Crossfader of the video mix")
node("cf_video_alt", "Video crossfader", "Crossfader of the video mix")
for band, label in (("low", "Low"), ("mid", "Mid"), ("high", "High")):
    node("mic_eq_" + band, label, "%s frequencies of the microphone" % label)
node("mic_gain", "Mic gain", "Gain of the microphone")

# Deck sliders.
node("deck_pitch", "Pitch", "Tempo of this deck")
node("deck_pitch_key", "Key", "Shift the musical key of this deck")
node("deck_pos", "Position", "Overview of the track; click or drag to move the play position")
for band, label in (("low", "Low"), ("mid", "Mid"), ("high", "High")):
    node("deck_eq_" + band, label, "%s frequencies of this deck" % label)
node("deck_cutoff_filter", "Filter", "Filter of this deck: turn to sweep the frequencies away")
node("deck_gain", "Gain", "Gain of this deck")
for key, label, word in EFFECTS:
    node("deck_fx_%s_drywet" % key, label + " amount", "Dry/wet mix of the %s effect" % word)
for part, first in (("param1", "First"), ("param2", "Second")):
    for key, label, word in EFFECTS:
        node("deck_fx_%s_%s" % (key, part), "%s %s" % (label, part[-1]),
             "%s setting of the %s effect" % (first, word))
for unit in (1, 2):
    node("deck_fx%d_drywet" % unit, "FX%d amount" % unit, "Dry/wet mix of effect unit %d" % unit)
    node("deck_fx%d_param1" % unit, "FX%d knob 1" % unit, "First setting of effect unit %d" % unit)
    node("deck_fx%d_param2" % unit, "FX%d knob 2" % unit, "Second setting of effect unit %d" % unit)

# Sampler sliders.
node("sampler_master_volume", "Sampler", "Volume of all sampler slots")
SAMPLER_SLIDERS = (
    ("pos", "Sample %d", "Sample %d; click to play"),
    ("vol", "Volume", "Volume of sample %d"),
    ("pitch", "Pitch", "Pitch of sample %d"),
    ("filter", "Filter", "Filter of sample %d"),
)
for what, label, hint in SAMPLER_SLIDERS:
    for n in range(1, 9):
        node("sampler%d_%s" % (n, what), label.replace("%d", str(n)), hint % n)

# Global texts.
node("time", "Clock", "The time of day")
node("auto_dj_time", "Automix time", "Playing time of the automix list")
node("record_time", "Rec time", "Length of the running recording")
node("status_background_processing", "Analysis", "Tracks being analyzed in the background")

# Deck texts.
node("deck_bpm", "BPM", "Tempo of the track; click to edit")
node("deck_pitch_tempo", "Pitch", "Pitch of this deck; click to reset it")
node("deck_pitch_key_label", "Key", "Musical key of the track")
for suffix in ("", "2"):
    node("deck_elapsed" + suffix, "Elapsed", "Time played; click to show the time left")
    node("deck_remained" + suffix, "Remaining", "Time left; click to show the time played")
node("deck_songname", "Track", "Artist and title of the loaded track; drop a track here to load it")
node("deck_artistname", "Artist", "Artist of the loaded track")
node("deck_titlename", "Title", "Title of the loaded track")
node("deck_cutoff", "Filter", "Setting of the filter")
for n in range(1, 5):
    node("deck_fx_name%d" % n, "Effect %d" % n, "Name of effect %d" % n)
for band, label in (("low", "Low"), ("mid", "Mid"), ("high", "High")):
    node("deck_eq_%s_val" % band, label, "%s equalizer of this deck in dB" % label)
node("deck_gain_val", "Gain", "Gain of this deck in dB")
for n in range(1, 11):
    node("deck_cue%d_label" % n, "Cue %d" % n, "Position of hot cue %d" % n)
node("deck_cue_in_label", "Cue in", "Position of the cue-in point")
node("deck_cue_out_label", "Cue out", "Position of the cue-out point")
for key, label, word in EFFECTS:
    node("deck_fx_%s_drywet_val" % key, label + " amount", "Dry/wet mix of the %s effect" % word)
for part, first in (("param1", "First"), ("param2", "Second")):
    for key, label, word in EFFECTS:
        node("deck_fx_%s_%s_val" % (key, part), "%s %s" % (label, part[-1]),
             "%s setting of the %s effect" % (first, word))
for unit in (1, 2):
    node("deck_fx%d_drywet_val" % unit, "FX%d amount" % unit, "Dry/wet mix of effect unit %d" % unit)
    node("deck_fx%d_param1_val" % unit, "FX%d knob 1" % unit, "First setting of effect unit %d" % unit)
    node("deck_fx%d_param2_val" % unit, "FX%d knob 2" % unit, "Second setting of effect unit %d" % unit)
for unit in (1, 2):
    node("deck_fx%d_label" % unit, "FX%d" % unit, "Effect of unit %d" % unit)
    node("deck_fx%d_drywet_label" % unit, "Amount", "Dry/wet control of effect unit %d" % unit)
    node("deck_fx%d_param1_label" % unit, "Knob 1", "First control of effect unit %d" % unit)
    node("deck_fx%d_param2_label" % unit, "Knob 2", "Second control of effect unit %d" % unit)
for n in range(1, 6):
    node("deck_loop%d_label" % n, "Loop %d" % n, "Length of saved loop %d" % n)

# Global value texts.
for band, label in (("low", "Low"), ("mid", "Mid"), ("high", "High")):
    node("mic_eq_%s_val" % band, "Mic " + label.lower(), "%s equalizer of the microphone in dB" % label)
node("mic_gain_val", "Mic gain", "Gain of the microphone in dB")
node("master_gain_val", "Master gain", "Gain of the master output in dB")
node("monitor_gain_val", "Phones gain", "Gain of the headphones in dB")
node("cf_curve_val", "Curve", "Crossfader curve")
node("pfl_mix_val", "Cue", "The decks you hear in the headphones")
SAMPLER_TEXTS = (
    ("name", "Sample %d", "Name of sample %d; click to load a file"),
    ("vol_val", "Volume", "Volume of sample %d in percent"),
    ("bpm_val", "BPM", "Tempo of sample %d; click to choose its length in beats"),
    ("pitch_val", "Pitch", "Pitch of sample %d in percent"),
)
for what, label, hint in SAMPLER_TEXTS:
    for n in range(1, 9):
        node("sampler%d_%s" % (n, what), label.replace("%d", str(n)), hint % n)
node("deck_edit_bpm_value", "BPM", "Tempo of the track; click to edit")

# Track details of the selected track.
for key, label in (("artist", "Artist"), ("title", "Title"), ("time", "Time"), ("bpm", "BPM"),
                   ("key", "Key"), ("genre", "Genre"), ("year", "Year"), ("album", "Album"),
                   ("track", "Track"), ("comment", "Comment"), ("filename", "File"),
                   ("added", "Added"), ("lastplayed", "Last played"), ("rating", "Rating")):
    what = {"time": "Length", "track": "Track number", "filename": "File name and folder",
            "added": "Date added", "lastplayed": "Play count and last play",
            "bpm": "Tempo"}.get(key, label)
    node("track_info_" + key, label, "%s of the selected track" % what)

# Label texts of the skin (the label is the text shown).
LABELS = (
    ("label_loop", "Loop", "Loop controls"),
    ("label_sync", "Sync", "Sync controls"),
    ("label_pitch", "Pitch", "Pitch controls"),
    ("label_filter", "Filter", "Filter of this deck"),
    ("label_cue_points", "Cue points", "Cue point controls"),
    ("label_eqlow", "Low", "Low equalizer"),
    ("label_eqmid", "Mid", "Middle equalizer"),
    ("label_eqhigh", "High", "High equalizer"),
    ("label_gain", "Gain", "Gain of this deck"),
    ("label_pitchbend", "Pitch bend", "Pitch bend controls"),
    ("label_eqlow2", "Low", "Low equalizer"),
    ("label_eqmid2", "Mid", "Middle equalizer"),
    ("label_eqhigh2", "High", "High equalizer"),
    ("label_sampler", "Sampler", "Sampler controls"),
    ("label_cfg", "Settings", "Settings"),
    ("label_learn", "Learn", "Learn mode"),
    ("label_rec", "Rec", "Recording"),
    ("label_effects", "Effects", "Effects of this deck"),
    ("label_keylock", "Key lock", "Key lock"),
    ("label_skipbeat", "Beat jump", "Beat jump controls"),
    ("label_editbpm", "Edit BPM", "Tempo editing"),
    ("label_analogin", "Line in", "Line input"),
    ("label_reverse", "Reverse", "Reverse play"),
    ("label_brake", "Brake", "Brake"),
    ("label_preview", "Preview", "Preview player"),
    ("label_random", "Random", "Random automix order"),
    ("label_automix", "Automix", "Automix controls"),
    ("label_volume_a", "Volume", "Volume"),
    ("label_eqlow_mic", "Low", "Low equalizer of the microphone"),
    ("label_eqmid_mic", "Mid", "Middle equalizer of the microphone"),
    ("label_eqhigh_mic", "High", "High equalizer of the microphone"),
    ("label_gain_mic", "Gain", "Gain of the microphone"),
    ("label_gain_master", "Gain", "Gain of the master output"),
    ("label_gain_monitor", "Gain", "Gain of the headphones"),
    ("label_cf_curve", "Curve", "Crossfader curve"),
    ("label_pfl_mix", "Cue mix", "Headphone cue mix"),
    ("label_deck", "Deck {deck}", "Deck"),
    ("label_microphone", "Microphone", "Microphone controls"),
    ("label_master_monitor", "Master / Phones", "Master and headphone controls"),
    ("label_equalizer", "Equalizer", "Equalizer of this deck"),
    ("label_cuepoints", "Cue points", "Cue point controls"),
    ("label_autopan", "Autopan", "Autopan effect"),
    ("label_flanger", "Flanger", "Flanger effect"),
    ("label_phaser", "Phaser", "Phaser effect"),
    ("label_reverb", "Reverb", "Reverb effect"),
    ("label_echo", "Echo", "Echo effect"),
    ("label_delay", "Delay", "Delay effect"),
    ("label_beatwaw", "Beat Waw", "Beat Waw effect"),
)
for name, label, hint in LABELS:
    node(name, label, hint)

# Level meters.
node("vm_deck", "Level", "Output level of this deck")
node("vm_deckl", "Level L", "Output level of this deck, left")
node("vm_deckr", "Level R", "Output level of this deck, right")
node("vm_microphone", "Mic level", "Level of the microphone")
node("vm_microphonel", "Mic L", "Level of the microphone, left")
node("vm_microphoner", "Mic R", "Level of the microphone, right")
node("vm_masterl", "Master L", "Level of the master output, left")
node("vm_masterr", "Master R", "Level of the master output, right")
node("vm_cpu", "CPU", "Processor load of Qova RUX 3")
node("vm_cpu2", "CPU", "Processor load of Qova RUX 3")
node("vm_battery", "Battery", "Battery charge")

# Drop-down lists.
node("dropdown_time", "Time", "Show the elapsed or the remaining time")
node("dropdown_send_loop_to", "Send loop", "Send the active loop of this deck to a sampler slot")
node("dropdown_send_loop_to2", "Send loop", "Send the active loop of this deck to a sampler slot")
node("dropdown_video_fx", "Video FX", "Video effect of this deck")
node("dropdown_video_transition", "Transition", "Video transition of the crossfader")
node("deck_padfx_choose_fx", "Pad FX", "Effect set of the X/Y pad")
node("deck_padfx_choose_px", "Pad X", "Effect on the pad's horizontal axis")
node("deck_padfx_choose_py", "Pad Y", "Effect on the pad's vertical axis")
for unit in (1, 2):
    node("deck_fx%d_choose_fx" % unit, "FX%d" % unit, "Effect of unit %d" % unit)
    node("deck_fx%d_choose_p1" % unit, "FX%d knob 1" % unit,
         "Setting on the first knob of effect unit %d" % unit)
    node("deck_fx%d_choose_p2" % unit, "FX%d knob 2" % unit,
         "Setting on the second knob of effect unit %d" % unit)
node("deck_edit_bpm_choose_grid", "Grid", "Choose the beat grid")
node("dropdown_pitch_range", "Pitch range", "Range of the pitch sliders")
node("dropdown_automix_time", "Fade time", "Length of the automix crossfade")
for n in range(1, 9):
    node("dropdown_sampler%d" % n, "Sample %d" % n, "Choose the sample of slot %d" % n)
for n in range(1, 9):
    node("dropdown_sampler%d_beats" % n, "Beats", "Length of sample %d in beats" % n)
for n in range(1, 5):
    node("dropdown_seq%d" % n, "Sequence %d" % n, "Pattern of sequence %d" % n)

# Pictures, pads, lists and the rest.
node("img_album_art", "Cover", "Cover art of the loaded track")
node("track_info_image", "Cover", "Cover art of the selected track")
node("dz_deck", "Drop zone", "Drop a track here to load it onto this deck")
node("sd_deck", "Waveform", "Waveform of the track; drag to scratch")
node("sd_deck_alt", "Waveform", "Waveform of the track; drag to scratch")
node("deck_progress", "Progress", "Progress of the track; click to jump")
node("deck_padfx", "FX pad", "Press and move to play two effects at once")
node("et_search", "Search", "Type to search the music library")
node("cfcurve", "Crossfader curve", "Shape of the crossfader curve")
node("tb_config", "Settings", "Settings")
node("tb_tab_in_tab", "Panel", "Panel")
node("playlist", "Tracks", "Tracks of the selected list; drag a track onto a deck to load it")
node("tz_playlist", "Karaoke", "Karaoke tracks")
node("sidelist", "Side list", "Automix and karaoke queue; drag tracks here")
node("browser", "Browser", "Folders, lists and the music database")


def read_tables():
    """Node names (ids 1..636) and UI text names (ids 1..278) in id order."""
    with open(TABLES, encoding="utf-8") as f:
        source = f.read()
    node_part = source.split("g_nodeIdTable[kNodeIdCount] = {", 1)[1].split("};", 1)[0]
    nodes = re.findall(r'^\s*\{"([^"]*)", nt_\w+, [01], [01]\},', node_part, re.M)
    text_part = source.split("g_textIdNames[kUiTextCount] = {", 1)[1].split("};", 1)[0]
    texts = re.findall(r'^\s*"([^"]*)",', text_part, re.M)
    if len(nodes) != 638 or len(texts) != 279:
        raise SystemExit("cannot read the tables in " + TABLES)
    return ([n for n in nodes[1:637] if n], [t for t in texts[1:] if t])


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def check_texts(node_names, text_names):
    problems = []
    for name in text_names:
        if not TEXTS.get(name):
            problems.append("no English text for " + name)
    problems += ["unknown text name " + n for n in TEXTS if n not in text_names]
    for name in node_names:
        label, hint = NODES.get(name, ("", ""))
        if not label or not hint:
            problems.append("no label or hint for node " + name)
    problems += ["unknown node name " + n for n in NODES if n not in node_names]
    # (name, value, placeholders the value must hold); hints hold none.
    values = [(n, v, PLACEHOLDERS.get(n, [])) for n, v in TEXTS.items()]
    for name, (label, hint) in NODES.items():
        values += [(name, label, PLACEHOLDERS.get(name, [])), (name, hint, [])]
    for name, value, wanted in values:
        for placeholder in re.findall(r"\{\w+\}", value):
            if placeholder not in wanted:
                problems.append("%s: unexpected placeholder %s" % (name, placeholder))
        for placeholder in wanted:
            if value.count(placeholder) != 1:
                problems.append("%s needs %s once" % (name, placeholder))
        if re.search(r"%[-+ #0-9.]*[a-zA-Z%]", value):
            problems.append("%s: looks like a printf format" % name)
        if "\n" in value or "\r" in value:
            problems.append("%s: write line breaks as \\n" % name)
    if problems:
        raise SystemExit("\n".join(problems))


def build():
    node_names, text_names = read_tables()
    check_texts(node_names, text_names)
    lines = [
        '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>',
        "<!-- Generated by tools/make_english_language.py; edit the texts there.",
        "     Placeholders filled in by the program: {deck} the deck letter, {count} a number",
        "     of items, {percent} a percentage. -->",
        '<languagestrings language="%s" locale="%s" targetversion="%d">'
        % (LANGUAGE, LOCALE, TARGET_VERSION),
    ]
    for name in text_names:
        lines.append('  <string action="%s" value="%s"/>' % (name, escape(TEXTS[name])))
    for name in node_names:
        label, hint = NODES[name]
        lines.append('  <label action="%s" value="%s"/>' % (name, escape(label)))
        lines.append('  <hint action="%s" value="%s"/>' % (name, escape(hint)))
    lines.append("</languagestrings>")
    return "\n".join(lines) + "\n"


def main():
    text = build()
    if len(sys.argv) > 1 and sys.argv[1] == "--check":
        try:
            with open(OUTPUT, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            raise SystemExit(OUTPUT + " is out of date: run tools/make_english_language.py")
        return
    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    temp = OUTPUT + ".tmp"
    with open(temp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(temp, OUTPUT)


if __name__ == "__main__":
    main()
