# JUCE's modules are compiled once, into the target passed to kestravol_link_juce,
# with one configuration shared by the plug-in, the tests and the benchmarks.
set(KV_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
  juce_audio_processors juce_audio_devices juce_audio_utils juce_graphics
  juce_gui_basics juce_gui_extra)

set(KV_JUCE_DEFINITIONS
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_JACK=0
  JUCE_ALSA=1)
foreach(m IN LISTS KV_JUCE_MODULES)
  list(APPEND KV_JUCE_DEFINITIONS JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()

function(kestravol_link_juce target)
  set(mods)
  foreach(m IN LISTS KV_JUCE_MODULES)
    list(APPEND mods juce::${m})
  endforeach()
  # PRIVATE: the module sources compile into this target only; consumers get
  # the headers and definitions below, and the modules' system libraries.
  target_link_libraries(${target} PRIVATE ${mods} juce::juce_recommended_config_flags)
  target_include_directories(${target} SYSTEM PUBLIC ${JUCE_MODULES_DIR})
  target_compile_definitions(${target} PUBLIC ${KV_JUCE_DEFINITIONS}
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
endfunction()
