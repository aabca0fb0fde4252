#!/usr/bin/env python3
"""The sanitizer runner's classification (tools/sanitizer_reports.py): a table of reports
as the GCC 12 sanitizers print them, each with the class it must get."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import sanitizer_reports  # noqa: E402

SOURCE = "/src/qova"
CODE = sanitizer_reports.Code(["test_main_dj", "qova-rux3", "libqova_signin.so"], "/src/qova/build-thread", SOURCE)

RACE_OURS_THROUGH_MEMMOVE = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Read of size 8 at 0x7b8000000008 by main thread:
    #0 memmove ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:810 (libtsan.so.2+0x5dc76)
    #1 float* std::__copy_move<false, true, std::random_access_iterator_tag>::__copy_m<float>(float const*, float const*, float*) /usr/include/c++/12/bits/stl_algobase.h:431 (test_main_dj+0x2d7a)
    #2 MvDeck::copyPeaks() /src/qova/audio/MvDeck.cpp:120 (test_main_dj+0x2d7a)

  Previous write of size 4 at 0x7b800000000c by thread T1:
    #0 MvDeck::analyse() /src/qova/audio/MvDeck.cpp:99 (test_main_dj+0x2856)
    #1 <null> <null> (libstdc++.so.6+0xd44a2)

  Location is heap block of size 4096 at 0x7b8000000000 allocated by main thread:
    #0 operator new(unsigned long) ../../../../src/libsanitizer/tsan/tsan_new_delete.cpp:64 (libtsan.so.2+0x87323)
    #1 MvDeck::MvDeck() /src/qova/audio/MvDeck.cpp:10 (test_main_dj+0x3482)

  Thread T1 (tid=4244, running) created by main thread at:
    #0 pthread_create ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)
    #1 std::thread::_M_start_thread(std::unique_ptr<std::thread::_State, std::default_delete<std::thread::_State> >, void (*)()) <null> (libstdc++.so.6+0xd4578)
    #2 MvDeck::start() /src/qova/audio/MvDeck.cpp:50 (test_main_dj+0x3500)

SUMMARY: ThreadSanitizer: data race /usr/include/c++/12/bits/stl_algobase.h:431 in float* std::__copy_move"""

# GLib's worker hands a block to the GUI thread through a futex the sanitizer cannot see;
# the GUI thread's stack passes through a handler of ours further down.
RACE_INSIDE_GLIB = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 8 at 0x7b0c00001230 by main thread:
    #0 free ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:706 (libtsan.so.2+0x47e82)
    #1 g_free <null> (libglib-2.0.so.0+0x5a8dd)
    #2 MvMainFrame::onIdle(wxIdleEvent&) /src/qova/main_dj/MvMainFrame.cpp:300 (test_main_dj+0x11111)

  Previous write of size 8 at 0x7b0c00001230 by thread T3:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors_memintrinsics.inc:115 (libtsan.so.2+0x5e0f5)
    #1 <null> <null> (libgio-2.0.so.0+0x8a1b2)

  Thread T3 'gdbus' (tid=4250, running) created by main thread at:
    #0 pthread_create ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)
    #1 <null> <null> (libglib-2.0.so.0+0x8c0d1)
    #2 MvScreenSaver::inhibit() /src/qova/platform/MvScreenSaver.cpp:40 (test_main_dj+0x22222)

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5a8dd) in g_free"""

# A string of ours copied on one thread while another writes it: libstdc++'s out-of-line
# copy is on the way to our code, not a library that decides.
RACE_THROUGH_LIBSTDCXX = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Read of size 5 at 0x7b0400000010 by thread T2:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors_memintrinsics.inc:115 (libtsan.so.2+0x5e0f5)
    #1 std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_assign(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&) <null> (libstdc++.so.6+0x14f1b2)
    #2 MvTrackList::title() /src/qova/library/MvTrackList.cpp:77 (test_main_dj+0x33333)

  Previous write of size 5 at 0x7b0400000010 by main thread:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors_memintrinsics.inc:115 (libtsan.so.2+0x5e0f5)
    #1 std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_replace(unsigned long, unsigned long, char const*, unsigned long) <null> (libstdc++.so.6+0x14f3c0)
    #2 g_signal_emit <null> (libgobject-2.0.so.0+0x33c8a)

SUMMARY: ThreadSanitizer: data race in memcpy"""

# V8's parallel garbage collection: both accesses in libnode, the isolate's thread
# entered from our script engine.
RACE_INSIDE_V8 = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 8 at 0x7ffff0001000 by thread T7:
    #0 memset ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:799 (libtsan.so.2+0x61e3a)
    #1 <null> <null> (libnode.so.108+0x1a2b3c4)

  Previous read of size 8 at 0x7ffff0001000 by main thread:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors_memintrinsics.inc:115 (libtsan.so.2+0x5e0f5)
    #1 v8::internal::Heap::CollectGarbage(v8::internal::AllocationSpace, v8::internal::GarbageCollectionReason, v8::GCCallbackFlags) <null> (libnode.so.108+0x1a00000)
    #2 MvJavaScript::run(char const*) /src/qova/control/MvJavaScript.cpp:300 (test_main_dj+0x44444)

SUMMARY: ThreadSanitizer: data race (/src/qova/third_party/v8/usr/lib/x86_64-linux-gnu/libnode.so.108+0x1a2b3c4)"""

# GIO's worker and the GUI thread: what "ordered" them (a sleep of ours) is no access.
RACE_INSIDE_GIO_ORDERED_BY_A_SLEEP = """\
WARNING: ThreadSanitizer: data race (pid=16868)
  Write of size 8 at 0x7b08000372e0 by main thread (mutexes: write M625291231924160960):
    #0 free ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:706 (libtsan.so.2+0x47e82)
    #1 <null> <null> (libgio-2.0.so.0+0xaf988)
    #2 initApp(MvMainFrame*) ../main_dj/MvStartup.cpp:282 (test_main_dj+0x5d555c)

  Previous read of size 8 at 0x7b08000372e0 by thread T5:
    #0 strlen ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:386 (libtsan.so.2+0x5baee)
    #1 strlen ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:378 (libtsan.so.2+0x5baee)
    #2 g_strconcat <null> (libglib-2.0.so.0+0x74f87)

  As if synchronized via sleep:
    #0 nanosleep ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:358 (libtsan.so.2+0x620f6)
    #1 void std::this_thread::sleep_for<long, std::ratio<1l, 1000l> >(std::chrono::duration<long, std::ratio<1l, 1000l> > const&) /usr/include/c++/12/bits/this_thread_sleep.h:80 (test_main_dj+0x6bcc28)
    #2 waitBetweenHidAndMidi ../control/MvHardwareController.cpp:166 (test_main_dj+0x6bcc28)

  Mutex M625291231924160960 is already destroyed.

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libgio-2.0.so.0+0xaf988)"""

THREAD_LEAK_OF_LIBJACK = """\
WARNING: ThreadSanitizer: thread leak (pid=4242)
  Thread T12 (tid=4300, finished) created by thread T11 at:
    #0 pthread_create ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)
    #1 <null> <null> (libjack.so.0+0x3c0b5)

SUMMARY: ThreadSanitizer: thread leak (/lib/x86_64-linux-gnu/libjack.so.0+0x3c0b5)"""

# A std::thread of unknown origin (the creating stack lost in libstdc++): cannot be told.
THREAD_LEAK_UNTOLD = """\
WARNING: ThreadSanitizer: thread leak (pid=4242)
  Thread T1 (tid=4301, finished) created by main thread at:
    #0 pthread_create ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5e686)
    #1 std::thread::_M_start_thread(std::unique_ptr<std::thread::_State, std::default_delete<std::thread::_State> >, void (*)()) <null> (libstdc++.so.6+0xd4578)
    #2 __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58 (libc.so.6+0x27249)

SUMMARY: ThreadSanitizer: thread leak"""

# Two locks of GObject's taken in both orders; the mutexes were created on a path of ours
# (their creation stacks say where they came from, not what was done).
LOCK_ORDER_INSIDE_GOBJECT = """\
WARNING: ThreadSanitizer: lock-order-inversion (potential deadlock) (pid=4242)
  Cycle in lock order graph: M1 (0x7f0000001000) => M2 (0x7f0000002000) => M1

  Mutex M2 acquired here while holding mutex M1 in main thread:
    #0 pthread_mutex_lock ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:4324 (libtsan.so.2+0x558e1)
    #1 g_rec_mutex_lock <null> (libglib-2.0.so.0+0x9a1c4)
    #2 MvSkinWindow::paint() /src/qova/gui/MvSkinWindow.cpp:10 (test_main_dj+0x55555)

    Hint: use TSAN_OPTIONS=second_deadlock_stack=1 to get more informative warning message

  Mutex M1 acquired here while holding mutex M2 in thread T4:
    #0 pthread_mutex_lock ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:4324 (libtsan.so.2+0x558e1)
    #1 <null> <null> (libgobject-2.0.so.0+0x3a2b1)

  Mutex M1 (0x7f0000001000) created at:
    #0 pthread_mutex_init ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1227 (libtsan.so.2+0x50468)
    #1 MvSkinWindow::MvSkinWindow() /src/qova/gui/MvSkinWindow.cpp:5 (test_main_dj+0x55000)

SUMMARY: ThreadSanitizer: lock-order-inversion (potential deadlock) (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x9a1c4) in g_rec_mutex_lock"""

SIGNAL_UNSAFE_OURS = """\
WARNING: ThreadSanitizer: signal-unsafe call inside of a signal (pid=4242)
    #0 malloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)
    #1 onTerminate(int) /src/qova/main_dj/MvSignals.cpp:20 (qova-rux3+0x2470)
    #2 CallUserSignalHandler ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:2005 (libtsan.so.2+0x3b3dc)

SUMMARY: ThreadSanitizer: signal-unsafe call inside of a signal"""

# The sign-in module is ours too (a library the build makes).
RACE_IN_OUR_MODULE = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 4 at 0x7b0800000100 by thread T9:
    #0 MvSignIn::onPage() /src/qova/brightcrate/MvSignIn.cpp:88 (libqova_signin.so+0x1234)

  Previous read of size 4 at 0x7b0800000100 by main thread:
    #0 <null> <null> (libwebkit2gtk-4.0.so.37+0x1abcdef)

SUMMARY: ThreadSanitizer: data race /src/qova/brightcrate/MvSignIn.cpp:88 in MvSignIn::onPage()"""

LEAKS = """\
=================================================================
==4242==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 40 byte(s) in 1 object(s) allocated from:
    #0 0x7f69f4eb89cf in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x7f69f4d21658 in g_malloc (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5a658)
    #2 0x556e03bba1f6 in MvScreenSaver::inhibit() /src/qova/platform/MvScreenSaver.cpp:41
    #3 0x7f69f4845249 in __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58

Direct leak of 11 byte(s) in 1 object(s) allocated from:
    #0 0x7f69f4eb89cf in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x7f69f4d21658 in g_malloc (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5a658)

Indirect leak of 8 byte(s) in 1 object(s) allocated from:
    #0 0x7f69f4eb9f57 in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:95
    #1 0x7f69f4a00111 in wxThreadSpecificInfo::Get() (/lib/x86_64-linux-gnu/libwx_baseu-3.2.so.0+0x1f0111)
    #2 0x556e03bb0000 in decodeImageFromMemory(unsigned char const*, int, unsigned char**, bool*, int*, int*, int*, int, int, bool) /src/qova/gui/MvImageDecode.cpp:336

SUMMARY: AddressSanitizer: 59 byte(s) leaked in 3 allocation(s)."""

# The toolkit's per-thread log slot of a thread it did not start (wxLogNull on the cover
# loader's std::thread), freed only at the end of the toolkit's own threads: the stack ends
# in the toolkit (built without frame pointers), no frame of ours.
LEAK_INSIDE_WX = """\
=================================================================
==3235==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 8 byte(s) in 1 object(s) allocated from:
    #0 0x7f2cbe4b83b7 in __interceptor_calloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:77
    #1 0x7f2cbb168e0e  (/lib/x86_64-linux-gnu/libwx_baseu-3.2.so.0+0x168e0e)

-----------------------------------------------------
Suppressions used:
  count      bytes template
  39725    1198954 libfontconfig.so
-----------------------------------------------------

SUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 allocation(s)."""

UNDEFINED = """\
/src/qova/audio/MvMixer.cpp:12:7: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type 'int'
    #0 0x55555 in MvMixer::gain() /src/qova/audio/MvMixer.cpp:12"""

# A deadly signal inside a library: the program stopped there, whatever the stack shows.
SEGV_INSIDE_GLIB_THREAD = """\
==4242==ERROR: ThreadSanitizer: SEGV on unknown address 0x000000000000 (pc 0x7f0000001234 bp 0x7ffc00000000 sp 0x7ffc00000000 T4242)
==4242==The signal is caused by a READ memory access.
==4242==Hint: address points to the zero page.
    #0 g_hash_table_lookup <null> (libglib-2.0.so.0+0x3f1a2)
    #1 <null> <null> (libgio-2.0.so.0+0x8a1b2)

ThreadSanitizer can not provide additional info.
SUMMARY: ThreadSanitizer: SEGV (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x3f1a2) in g_hash_table_lookup
==4242==ABORTING"""

FPE_INSIDE_LIBRARY_ADDRESS = """\
==4242==ERROR: AddressSanitizer: FPE on unknown address 0x7f0000001234 (pc 0x7f0000001234 bp 0x7ffc00000000 sp 0x7ffc00000000 T0)
    #0 0x7f0000001234  (/lib/x86_64-linux-gnu/libavcodec.so.59+0x123456)

AddressSanitizer can not provide additional info.
SUMMARY: AddressSanitizer: FPE (/lib/x86_64-linux-gnu/libavcodec.so.59+0x123456)
==4242==ABORTING"""

CHECK_FAILED = """\
==4242==ThreadSanitizer: CHECK failed: tsan_rtl.cpp:123 "((x)) != (0)" (0x0, 0x0) (tid=4242)
    #0 __tsan::CheckUnwind() ../../../../src/libsanitizer/tsan/tsan_rtl.cpp:627 (libtsan.so.2+0x9a1b2)
    #1 <null> <null> (libglib-2.0.so.0+0x3f1a2)"""

OUT_OF_SHADOW = """\
==4242==ERROR: ThreadSanitizer failed to allocate 0x40000 (262144) bytes of clock allocator (error code: 12)"""

# The runtime lost one side of a race (its history is bounded): only the other is known.
UNRESTORED_LIBRARY_SIDE_ENTERED_FROM_OURS = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 8 at 0x7b0c00001230 by main thread:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors_memintrinsics.inc:115 (libtsan.so.2+0x5e0f5)
    #1 g_value_copy <null> (libgobject-2.0.so.0+0x3a2b1)
    #2 MvDeckPanel::onTrackLoaded() /src/qova/gui/MvDeckPanel.cpp:88 (test_main_dj+0x11111)

  Previous read of size 8 at 0x7b0c00001230 by thread T3:
    [failed to restore the stack]

  Location is heap block of size 24 at 0x7b0c00001220 allocated by thread T3:
    #0 malloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)
    #1 g_malloc <null> (libglib-2.0.so.0+0x5a658)

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libgobject-2.0.so.0+0x3a2b1) in g_value_copy"""

UNRESTORED_LIBRARY_SIDE = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 8 at 0x7b0c00001230 by thread T5:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors_memintrinsics.inc:115 (libtsan.so.2+0x5e0f5)
    #1 <null> <null> (libgio-2.0.so.0+0x8a1b2)

  Previous read of size 8 at 0x7b0c00001230 by thread T3:
    [failed to restore the stack]

  Location is heap block of size 24 at 0x7b0c00001220 allocated by thread T3:
    #0 malloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)
    #1 g_malloc <null> (libglib-2.0.so.0+0x5a658)

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libgio-2.0.so.0+0x8a1b2)"""

UNRESTORED_ON_OUR_BLOCK = UNRESTORED_LIBRARY_SIDE.replace(
    "    #1 g_malloc <null> (libglib-2.0.so.0+0x5a658)",
    "    #1 MvCoverLoader::MvCoverLoader() /src/qova/gui/MvCoverLoader.cpp:30 (test_main_dj+0x22222)")

# Another thread's GLib message between the lost side's header and its "failed to
# restore" line: still a lost side, on a block of ours.
UNRESTORED_ON_OUR_BLOCK_WITH_A_MESSAGE_IN_THE_MIDDLE = UNRESTORED_ON_OUR_BLOCK.replace(
    "  Previous read of size 8 at 0x7b0c00001230 by thread T3:\n",
    "  Previous read of size 8 at 0x7b0c00001230 by thread T3:\n\n"
    "(test_main_dj:4242): Gtk-WARNING **: 09:31:06.374: gtk_widget_size_allocate(): attempt to allocate\n")

UNRESTORED_ON_OUR_GLOBAL = UNRESTORED_LIBRARY_SIDE.replace(
    """  Location is heap block of size 24 at 0x7b0c00001220 allocated by thread T3:
    #0 malloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)
    #1 g_malloc <null> (libglib-2.0.so.0+0x5a658)""",
    "  Location is global 'g_coverCache' of size 8 at 0x55d000001230 (test_main_dj+0x1a2b3c)")

# cairo hands its freed clips to the next drawing on any thread through a pool of atomics
# the runtime cannot follow: the block is cairo's own, though our drawing entered cairo on
# the known side (Pango's cached shaping buffer and GLib's slices look the same).
UNRESTORED_ON_A_LIBRARYS_OWN_BLOCK = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 1 at 0x7b140004ba34 by thread T12 (mutexes: write M1134479911470238840):
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:827 (libtsan.so.2+0x5dda6)
    #1 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:819 (libtsan.so.2+0x5dda6)
    #2 <null> <null> (libcairo.so.2+0x22774)
    #3 MvNodeSliderKnob::paintCanvas(MvBitmapCanvas&) /src/qova/gui_nodes/MvNodeSliderKnob.cpp:526 (test_main_dj+0x843ff3)
    #4 MvDrawNode::repaintOwnCanvas(bool, int, int) /src/qova/gui/MvDrawNode.cpp:187 (test_main_dj+0x874b2d)

  Previous write of size 1 at 0x7b140004ba34 by main thread:
    [failed to restore the stack]

  Location is heap block of size 72 at 0x7b140004ba00 allocated by main thread:
    #0 malloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)
    #1 <null> <null> (libcairo.so.2+0x224f3)
    #2 initApp(MvMainFrame*) /src/qova/main_dj/MvStartup.cpp:282 (test_main_dj+0x5f96ac)

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libcairo.so.2+0x22774)"""

# The same, on a block from GLib's allocator (a g_strdup copy, ours or the library's: the
# frame under the allocator is the last call of ours the runtime recorded, not its caller).
UNRESTORED_ON_A_BLOCK_FROM_GLIBS_ALLOCATOR = UNRESTORED_ON_A_LIBRARYS_OWN_BLOCK.replace(
    """    #1 <null> <null> (libcairo.so.2+0x224f3)
    #2 initApp(MvMainFrame*) /src/qova/main_dj/MvStartup.cpp:282 (test_main_dj+0x5f96ac)""",
    """    #1 g_malloc <null> (libglib-2.0.so.0+0x5a658)
    #2 MvTrackInfo::setTitle(char const*) /src/qova/main_dj/MvTrackInfo.cpp:41 (test_main_dj+0x5f1234)""")

# The same, on a global of a library.
UNRESTORED_ON_A_LIBRARYS_GLOBAL = UNRESTORED_ON_A_LIBRARYS_OWN_BLOCK.replace(
    """  Location is heap block of size 72 at 0x7b140004ba00 allocated by main thread:
    #0 malloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)
    #1 <null> <null> (libcairo.so.2+0x224f3)
    #2 initApp(MvMainFrame*) /src/qova/main_dj/MvStartup.cpp:282 (test_main_dj+0x5f96ac)""",
    "  Location is global '<null>' at 0x7f0000001230 (libcairo.so.2+0x1a2b3c)")

# HarfBuzz's buffer, grown by HarfBuzz and cleared by HarfBuzz on the known side (Pango keeps
# one for its shaping, handed between threads under a lock the runtime cannot follow).
UNRESTORED_ON_A_LIBRARYS_OWN_BLOCK_IN_THAT_LIBRARY = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 8 at 0x7b6c00009300 by thread T12 (mutexes: write M955461826282258552):
    #0 memset ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:799 (libtsan.so.2+0x5cbc4)
    #1 memset ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:797 (libtsan.so.2+0x5cbc4)
    #2 <null> <null> (libharfbuzz.so.0+0xb6900)
    #3 MvNodeText::paintCanvas(MvBitmapCanvas&) /src/qova/gui_nodes/MvNodeText.cpp:182 (test_main_dj+0x84e18a)
    #4 MvDrawNode::repaintOwnCanvas(bool, int, int) /src/qova/gui/MvDrawNode.cpp:187 (test_main_dj+0x874b2d)

  Previous write of size 8 at 0x7b6c00009300 by main thread:
    [failed to restore the stack]

  Location is heap block of size 1600 at 0x7b6c00009300 allocated by main thread:
    #0 realloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:680 (libtsan.so.2+0x4302f)
    #1 <null> <null> (libharfbuzz.so.0+0x231e3)
    #2 CreateVideoPreviewFrame(MvRenderHost*, int) /src/qova/opengl_directx/MvVideoPreviewFrame.cpp:125 (test_main_dj+0x9231a8)

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libharfbuzz.so.0+0xb6900)"""

# A block a library allocated is not that library's own when another library uses it on the
# known side: a frame slot of ours from av_malloc, filled by our decoding thread (the lost
# side) and read by the GL driver in our upload on the render thread.
UNRESTORED_ON_A_BLOCK_FROM_ANOTHER_LIBRARY = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Read of size 8 at 0x7f3a12345000 by thread T12:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:827 (libtsan.so.2+0x5dda6)
    #1 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:819 (libtsan.so.2+0x5dda6)
    #2 <null> <null> (swrast_dri.so+0x6a1b2c)
    #3 MvVideoSourceRenderer::RenderToTexture(MvGLDevice*, MvGLContext*) /src/qova/opengl_directx/MvVideoSourceRenderer.cpp:351 (test_main_dj+0x9a1234)
    #4 MvVideoPreviewFrame::RenderLoop() /src/qova/opengl_directx/MvVideoPreviewFrame.cpp:253 (test_main_dj+0x92259e)

  Previous write of size 8 at 0x7f3a12345000 by thread T20:
    [failed to restore the stack]

  Location is heap block of size 8294400 at 0x7f3a12345000 allocated by thread T12:
    #0 posix_memalign ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:766 (libtsan.so.2+0x40b3e)
    #1 av_malloc <null> (libavutil.so.57+0x3a1b2)
    #2 MvVideoSourceRenderer::StartDecoding() /src/qova/opengl_directx/MvVideoSourceRenderer.cpp:154 (test_main_dj+0x9a0f10)

SUMMARY: ThreadSanitizer: data race (/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so+0x6a1b2c)"""

# The same with a canvas's pixels (cairo's image surface, its pixels allocated by pixman),
# drawn by our code on one thread and uploaded on the other.
UNRESTORED_ON_A_CANVAS_UPLOADED_BY_THE_DRIVER = UNRESTORED_ON_A_BLOCK_FROM_ANOTHER_LIBRARY.replace(
    """    #0 posix_memalign ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:766 (libtsan.so.2+0x40b3e)
    #1 av_malloc <null> (libavutil.so.57+0x3a1b2)
    #2 MvVideoSourceRenderer::StartDecoding() /src/qova/opengl_directx/MvVideoSourceRenderer.cpp:154 (test_main_dj+0x9a0f10)""",
    """    #0 malloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)
    #1 <null> <null> (libpixman-1.so.0+0x2b1c4)
    #2 MvBitmapCanvas::MvBitmapCanvas(int, int) /src/qova/gui/MvBitmapCanvas.cpp:40 (test_main_dj+0x86a010)""")

# PangoCairo keeps one renderer for every thread under a lock of GLib's that the runtime
# cannot follow: the GUI thread's dialog (run from our handler) frees the renderer's matrix
# the render thread's drawing set before. A block a library frees is its own.
UNRESTORED_FREED_BY_THE_LIBRARY = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 8 at 0x7b0c0007a400 by main thread (mutexes: write M2921):
    #0 free ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:706 (libtsan.so.2+0x47e82)
    #1 pango_renderer_set_matrix <null> (libpango-1.0.so.0+0x3d459)
    #2 operator() /src/qova/main_dj/handlers/MvLibraryHandlers.cpp:576 (test_main_dj+0x6b1234)

  Previous write of size 8 at 0x7b0c0007a400 by thread T12:
    [failed to restore the stack]

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libpango-1.0.so.0+0x3d459) in pango_renderer_set_matrix"""

# Our code frees through GLib's g_free what the lost side may still use: not told by GLib.
UNRESTORED_FREED_THROUGH_G_FREE = UNRESTORED_FREED_BY_THE_LIBRARY.replace(
    "    #1 pango_renderer_set_matrix <null> (libpango-1.0.so.0+0x3d459)",
    "    #1 g_free <null> (libglib-2.0.so.0+0x5a6f1)")

# Another thread's GLib message printed in the middle of a report: not a line of its stacks.
RACE_INSIDE_GLIB_WITH_A_MESSAGE_IN_THE_MIDDLE = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Read of size 1 at 0x7b08001615b8 by thread T11:
    #0 strlen ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:386 (libtsan.so.2+0x5baee)
    #1 strlen ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:378 (libtsan.so.2+0x5baee)
    #2 <null> <null> (libglib-2.0.so.0+0x3de09)

  Previous write of size 1 at 0x7b08001615b8 by thread T31:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:827 (libtsan.so.2+0x5dda6)
    #1 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:819 (libtsan.so.2+0x5dda6)

(qova_test:4242): dconf-WARNING **: 09:31:06.374: failed to commit changes to dconf: Failed to execute child process
    #2 g_strdup <null> (libglib-2.0.so.0+0x74c6c)

  Location is heap block of size 30 at 0x7b08001615a0 allocated by thread T31:
    #0 malloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)
    #1 g_malloc <null> (libglib-2.0.so.0+0x5a658)

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x3de09)"""

# The same with the message cutting a stack whose later frames are ours (the toolkit's
# dialog run from our handler): those frames still belong to the GLib side, under GLib's.
RACE_INSIDE_GLIB_CUT_ABOVE_FRAMES_OF_OURS = RACE_INSIDE_GLIB_WITH_A_MESSAGE_IN_THE_MIDDLE.replace(
    """    #2 g_strdup <null> (libglib-2.0.so.0+0x74c6c)
""",
    """    #2 g_strdup <null> (libglib-2.0.so.0+0x74c6c)
    #3 <null> <null> (libgtk-3.so.0+0x2a1b3c)

(qova_test:4242): dconf-WARNING **: 09:31:06.390: failed to commit changes to dconf: Failed to execute child process
    #4 answerHere /src/qova/gui/MvDialogs.cpp:166 (test_main_dj+0x869de3)
""")

# The known side runs inside GLib's main loop, which the toolkit runs for our main(): only
# the bottom of the stack is ours, far from the access.
UNRESTORED_KNOWN_SIDE_IN_THE_TOOLKITS_LOOP = UNRESTORED_LIBRARY_SIDE.replace(
    """  Write of size 8 at 0x7b0c00001230 by thread T5:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors_memintrinsics.inc:115 (libtsan.so.2+0x5e0f5)
    #1 <null> <null> (libgio-2.0.so.0+0x8a1b2)""",
    """  Write of size 8 at 0x7b0c00001230 by main thread:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors_memintrinsics.inc:115 (libtsan.so.2+0x5e0f5)
    #1 <null> <null> (libgio-2.0.so.0+0x8a1b2)
    #2 <null> <null> (libgio-2.0.so.0+0x8a0c4)
    #3 g_main_context_dispatch <null> (libglib-2.0.so.0+0x54c43)
    #4 <null> <null> (libglib-2.0.so.0+0x54ff7)
    #5 g_main_context_iteration <null> (libglib-2.0.so.0+0x550ab)
    #6 gtk_main_iteration <null> (libgtk-3.so.0+0x24d3a5)
    #7 wxGUIEventLoop::DoRun() <null> (libwx_gtk3u_core-3.2.so.0+0x18a2b1)
    #8 wxEventLoopBase::Run() <null> (libwx_baseu-3.2.so.0+0x12f3c0)
    #9 wxEntry(int&, wchar_t**) <null> (libwx_baseu-3.2.so.0+0x14d0a5)
    #10 main /src/qova/tests/support/TestMain.cpp:30 (test_main_dj+0x9999)""")

# One GObject of ours used from two threads: both accesses inside GObject, both entered
# from our code.
RACE_INSIDE_GOBJECT_ENTERED_FROM_OURS_ON_BOTH_SIDES = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 4 at 0x7b0c00004440 by thread T2:
    #0 g_object_unref <null> (libgobject-2.0.so.0+0x2b1c4)
    #1 MvScreenSaver::release() /src/qova/platform/MvScreenSaver.cpp:60 (test_main_dj+0x33333)

  Previous write of size 4 at 0x7b0c00004440 by main thread:
    #0 g_object_ref <null> (libgobject-2.0.so.0+0x2a0b1)
    #1 MvScreenSaver::inhibit() /src/qova/platform/MvScreenSaver.cpp:40 (test_main_dj+0x22222)

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libgobject-2.0.so.0+0x2b1c4) in g_object_unref"""

# A race inside GIO: one side entered from our code, the other in GLib's main loop, which
# the toolkit runs for our main().
RACE_INSIDE_GIO_ONE_SIDE_IN_THE_LOOP = """\
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 8 at 0x7b0c00005550 by thread T2:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors_memintrinsics.inc:115 (libtsan.so.2+0x5e0f5)
    #1 <null> <null> (libgio-2.0.so.0+0x8a1b2)
    #2 g_dbus_connection_call_sync <null> (libgio-2.0.so.0+0x8c2d0)
    #3 MvScreenSaver::query() /src/qova/platform/MvScreenSaver.cpp:80 (test_main_dj+0x33333)

  Previous read of size 8 at 0x7b0c00005550 by main thread:
    #0 <null> <null> (libgio-2.0.so.0+0x8a3c9)
    #1 g_main_context_dispatch <null> (libglib-2.0.so.0+0x54c43)
    #2 g_main_context_iteration <null> (libglib-2.0.so.0+0x550ab)
    #3 gtk_main_iteration <null> (libgtk-3.so.0+0x24d3a5)
    #4 wxEntry(int&, wchar_t**) <null> (libwx_baseu-3.2.so.0+0x14d0a5)
    #5 main /src/qova/tests/support/TestMain.cpp:30 (test_main_dj+0x9999)

SUMMARY: ThreadSanitizer: data race (/lib/x86_64-linux-gnu/libgio-2.0.so.0+0x8a1b2)"""

TABLE = [
    # (name, text, ours, deciding frames of its stacks)
    ("race of ours through memmove", RACE_OURS_THROUGH_MEMMOVE, True, None),
    ("race inside GLib", RACE_INSIDE_GLIB, False, ["g_free in libglib-2.0.so.0", "? in libgio-2.0.so.0"]),
    ("race of ours through libstdc++", RACE_THROUGH_LIBSTDCXX, True, None),
    ("race inside V8", RACE_INSIDE_V8, False, None),
    ("race inside GIO ordered by a sleep of ours", RACE_INSIDE_GIO_ORDERED_BY_A_SLEEP, False,
     ["? in libgio-2.0.so.0", "g_strconcat in libglib-2.0.so.0"]),
    ("thread leak of libjack", THREAD_LEAK_OF_LIBJACK, False, ["? in libjack.so.0"]),
    ("thread leak that cannot be told", THREAD_LEAK_UNTOLD, True, None),
    ("lock order inside GObject", LOCK_ORDER_INSIDE_GOBJECT, False, None),
    ("signal-unsafe call of ours", SIGNAL_UNSAFE_OURS, True, None),
    ("race in a module of ours", RACE_IN_OUR_MODULE, True, None),
    ("undefined behaviour", UNDEFINED, True, None),
    ("leak inside the toolkit", LEAK_INSIDE_WX, False, ["? in libwx_baseu-3.2.so.0"]),
    ("deadly signal inside GLib under the thread sanitizer", SEGV_INSIDE_GLIB_THREAD, True, None),
    ("deadly signal inside a library under the address sanitizer", FPE_INSIDE_LIBRARY_ADDRESS, True, None),
    ("failed check of the runtime", CHECK_FAILED, True, None),
    ("runtime out of memory", OUT_OF_SHADOW, True, None),
    ("race with a lost side, the other entered from our code", UNRESTORED_LIBRARY_SIDE_ENTERED_FROM_OURS, True, None),
    ("race with a lost side on a library's block", UNRESTORED_LIBRARY_SIDE, False, ["? in libgio-2.0.so.0"]),
    ("race with a lost side on a block of ours", UNRESTORED_ON_OUR_BLOCK, True, None),
    ("race with a lost side on a block of ours, a message of another thread in the middle",
     UNRESTORED_ON_OUR_BLOCK_WITH_A_MESSAGE_IN_THE_MIDDLE, True, None),
    ("race with a lost side on a global of ours", UNRESTORED_ON_OUR_GLOBAL, True, None),
    ("race with a lost side on a library's own block, the other entered from our code",
     UNRESTORED_ON_A_LIBRARYS_OWN_BLOCK, False, ["? in libcairo.so.2"]),
    ("race with a lost side on a block the library frees on the known side", UNRESTORED_FREED_BY_THE_LIBRARY,
     False, ["pango_renderer_set_matrix in libpango-1.0.so.0"]),
    ("race with a lost side on a block freed through g_free from our code", UNRESTORED_FREED_THROUGH_G_FREE,
     True, None),
    ("race inside GLib with a message of another thread in the middle", RACE_INSIDE_GLIB_WITH_A_MESSAGE_IN_THE_MIDDLE,
     False, ["? in libglib-2.0.so.0", "g_strdup in libglib-2.0.so.0"]),
    ("race inside GLib with a message cutting a stack above frames of ours", RACE_INSIDE_GLIB_CUT_ABOVE_FRAMES_OF_OURS,
     False, ["? in libglib-2.0.so.0", "g_strdup in libglib-2.0.so.0"]),
    ("race with a lost side on a library's global, the other entered from our code",
     UNRESTORED_ON_A_LIBRARYS_GLOBAL, False, ["? in libcairo.so.2"]),
    ("race with a lost side on a block from GLib's allocator, the other entered from our code",
     UNRESTORED_ON_A_BLOCK_FROM_GLIBS_ALLOCATOR, True, None),
    ("race with a lost side on a library's own block, the other in that library entered from our code",
     UNRESTORED_ON_A_LIBRARYS_OWN_BLOCK_IN_THAT_LIBRARY, False, ["? in libharfbuzz.so.0"]),
    ("race with a lost side on a block from av_malloc, the other in the GL driver entered from our code",
     UNRESTORED_ON_A_BLOCK_FROM_ANOTHER_LIBRARY, True, None),
    ("race with a lost side on a canvas's pixels, the other in the GL driver entered from our code",
     UNRESTORED_ON_A_CANVAS_UPLOADED_BY_THE_DRIVER, True, None),
    ("race with a lost side, the other in the toolkit's loop under our main()", UNRESTORED_KNOWN_SIDE_IN_THE_TOOLKITS_LOOP,
     False, ["? in libgio-2.0.so.0"]),
    ("race inside GObject entered from our code on both sides", RACE_INSIDE_GOBJECT_ENTERED_FROM_OURS_ON_BOTH_SIDES,
     False, ["g_object_unref in libgobject-2.0.so.0", "g_object_ref in libgobject-2.0.so.0"]),
]


def classify(text):
    return sanitizer_reports.classify(sanitizer_reports.Report(text, ""), CODE)


class Classification(unittest.TestCase):
    def test_table(self):
        for name, text, ours, deciding in TABLE:
            with self.subTest(name):
                lines = text.splitlines()
                found = sanitizer_reports.reports_in(lines, CODE)
                self.assertEqual(len(found), 1)
                report = found[0][1]
                self.assertEqual(report.ours, ours)
                if deciding is not None:
                    self.assertEqual([f.describe() if f else "?" for f in report.deciding], deciding)

    def test_library_reports_name_where_our_code_called_in(self):
        self.assertEqual(classify(RACE_INSIDE_GLIB).entered_from.function, "MvMainFrame::onIdle(wxIdleEvent&)")
        self.assertEqual(classify(RACE_INSIDE_V8).entered_from.function, "MvJavaScript::run(char const*)")
        self.assertIsNone(classify(THREAD_LEAK_OF_LIBJACK).entered_from)

    def test_a_library_report_class_is_its_kind_and_where_its_stacks_start(self):
        a = classify(RACE_INSIDE_GLIB)
        b = classify(RACE_INSIDE_GLIB.replace("MvMainFrame::onIdle", "MvOther::paint"))
        self.assertEqual(a.key(), b.key())
        self.assertNotEqual(a.key(), classify(RACE_INSIDE_V8).key())

    def test_a_leak_check_gives_a_report_per_leak_each_classified(self):
        found = sanitizer_reports.reports_in(LEAKS.splitlines(), CODE)
        self.assertEqual([(r.tool, r.ours) for _, r in found], [("leak", True), ("leak", False), ("leak", True)])

    def test_a_source_named_from_the_build_folder_is_ours(self):
        # The compiler cache's base folder makes the sources' names relative to the build.
        tree = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        code = sanitizer_reports.Code([], os.path.join(tree, "build-address"), tree)
        leak = LEAKS.replace("/src/qova/gui/", "../gui/").replace("/src/qova/platform/", "../platform/")
        found = sanitizer_reports.reports_in(leak.splitlines(), code)
        self.assertEqual([r.ours for _, r in found], [True, False, True])
        # The runtime's and the C library's own relative names are not.
        self.assertFalse(any(code.ours(f) for _, r in found for f in [r.deciding[0]] if f))

    def test_fatal_stops_are_told_from_reports(self):
        fatal = [SEGV_INSIDE_GLIB_THREAD, FPE_INSIDE_LIBRARY_ADDRESS, CHECK_FAILED, OUT_OF_SHADOW]
        for text in fatal:
            with self.subTest(text.splitlines()[0]):
                self.assertTrue(classify(text).fatal)
        for text in [RACE_OURS_THROUGH_MEMMOVE, RACE_INSIDE_GLIB, LEAKS, UNDEFINED]:
            self.assertFalse(any(r.fatal for _, r in sanitizer_reports.reports_in(text.splitlines(), CODE)))
        self.assertEqual(classify(SEGV_INSIDE_GLIB_THREAD).tool, "thread")
        self.assertEqual(classify(FPE_INSIDE_LIBRARY_ADDRESS).tool, "address")
        self.assertEqual(classify(SEGV_INSIDE_GLIB_THREAD).kind, "fatal: SEGV")

    def test_a_race_inside_a_library_entered_from_our_code_on_both_sides_is_marked(self):
        self.assertTrue(classify(RACE_INSIDE_GOBJECT_ENTERED_FROM_OURS_ON_BOTH_SIDES).both_sides_ours)
        # One side only entered from ours (the other inside the toolkit's loop, however deep
        # our main() is under it), or a race of ours: not marked.
        for text in [RACE_INSIDE_GLIB, RACE_INSIDE_V8, RACE_OURS_THROUGH_MEMMOVE, UNRESTORED_LIBRARY_SIDE,
                     RACE_INSIDE_GIO_ONE_SIDE_IN_THE_LOOP]:
            with self.subTest(text.splitlines()[1]):
                self.assertFalse(classify(text).both_sides_ours)
        self.assertFalse(classify(RACE_INSIDE_GIO_ONE_SIDE_IN_THE_LOOP).ours)

    def test_a_report_printed_again_word_for_word_counts_once(self):
        # A program's log passed on by its test, then quoted in that test's failure message.
        lines = LEAKS.splitlines() + ["Expected equality of these values:"] + LEAKS.splitlines()
        self.assertEqual(len(sanitizer_reports.reports_in(lines, CODE)), 3)
        two_races = RACE_INSIDE_GLIB.splitlines() + RACE_INSIDE_GLIB.replace("pid=4242", "pid=4243").splitlines()
        self.assertEqual(len(sanitizer_reports.reports_in(two_races, CODE)), 2)
        # Two tests of a batch whose children (forked, so at the same addresses) print the
        # same leak: a report in each test.
        two_tests = (["[ RUN      ] Saves.First"] + LEAKS.splitlines() + ["[       OK ] Saves.First (5 ms)",
                                                                         "[ RUN      ] Saves.Second"] +
                     LEAKS.splitlines() + ["[       OK ] Saves.Second (5 ms)"])
        found = sanitizer_reports.reports_in(two_tests, CODE)
        self.assertEqual(len(found), 6)
        self.assertEqual(len([at for at, _ in found if at > two_tests.index("[ RUN      ] Saves.Second")]), 3)

    def test_reports_among_test_output_each_end_where_they_end(self):
        lines = (["[ RUN      ] A.b", "=================="] + RACE_INSIDE_GLIB.splitlines() +
                 ["==================", "[       OK ] A.b (5 ms)", "[ RUN      ] A.c", "=================="] +
                 SIGNAL_UNSAFE_OURS.splitlines() + ["==================", "[       OK ] A.c (1 ms)",
                                                    "ThreadSanitizer: reported 2 warnings"])
        found = sanitizer_reports.reports_in(lines, CODE)
        self.assertEqual([(at, r.ours) for at, r in found], [(2, False), (2 + len(RACE_INSIDE_GLIB.splitlines()) + 4, True)])
        self.assertTrue(found[0][1].text.endswith("in g_free"))


if __name__ == "__main__":
    unittest.main()
