# The text tables ship as resources (":/l10n/<locale>.json"); the accessors of
# AppLocalizations are generated from the English table.
set(L10N_DIR ${CMAKE_CURRENT_LIST_DIR})
set(L10N_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(L10N_TABLES en de es fr ja zh zh_CN zh_Hant)
list(TRANSFORM L10N_TABLES PREPEND ${L10N_DIR}/tables/ OUTPUT_VARIABLE L10N_TABLE_FILES)
list(TRANSFORM L10N_TABLE_FILES APPEND .json)

add_custom_command(
  OUTPUT ${L10N_GENERATED}/l10n/app_localizations_keys.inc ${L10N_GENERATED}/l10n/app_localizations_keys.cpp
  COMMAND ${CMAKE_COMMAND} -DTABLE=${L10N_DIR}/tables/en.json -DOUT_DIR=${L10N_GENERATED}
          -P ${L10N_DIR}/generate_accessors.cmake
  DEPENDS ${L10N_DIR}/tables/en.json ${L10N_DIR}/generate_accessors.cmake
  COMMENT "Generating the AppLocalizations accessors"
  VERBATIM)
target_sources(parvela_core PRIVATE
  ${L10N_GENERATED}/l10n/app_localizations_keys.inc ${L10N_GENERATED}/l10n/app_localizations_keys.cpp)
target_include_directories(parvela_core PUBLIC ${L10N_GENERATED})

qt_add_resources(parvela_core "l10n_tables"
  PREFIX "/l10n"
  BASE ${L10N_DIR}/tables
  FILES ${L10N_TABLE_FILES})
