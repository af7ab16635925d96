# Writes the accessors of AppLocalizations from the English table:
#   cmake -DTABLE=en.json -DOUT_DIR=<dir> -P generate_accessors.cmake
# A key "k" is a plain text; when "@k" lists arguments ("name:int" or
# "name:text", possibly none) it is an operation taking them in that order.
# A key that is a C++ keyword ("and", "delete") gets a trailing underscore.
cmake_minimum_required(VERSION 3.25)

set(cxx_keywords
  alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
  char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
  co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
  extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
  nullptr operator or or_eq private protected public register reinterpret_cast requires return
  short signed sizeof static static_assert static_cast struct switch template this thread_local
  throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
  xor xor_eq)

file(READ "${TABLE}" json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")

set(decls "")
set(defs "")
foreach(i RANGE ${last})
  string(JSON key MEMBER "${json}" ${i})
  if(key MATCHES "^@")
    continue()
  endif()
  if(NOT key MATCHES "^[a-z][A-Za-z0-9]*$")
    message(FATAL_ERROR "${TABLE}: \"${key}\" is not a valid key")
  endif()
  set(member "${key}")
  if(key IN_LIST cxx_keywords)
    set(member "${key}_")
  endif()
  string(JSON type ERROR_VARIABLE no_args TYPE "${json}" "@${key}")
  if(no_args)
    string(APPEND decls "    QString ${member}() const;\n")
    string(APPEND defs "QString AppLocalizations::${member}() const { return lookup(QStringLiteral(\"${key}\")); }\n")
    continue()
  endif()
  if(NOT type STREQUAL "ARRAY")
    message(FATAL_ERROR "${TABLE}: \"@${key}\" must list the arguments")
  endif()
  string(JSON nargs LENGTH "${json}" "@${key}")
  set(params "")
  set(values "")
  if(nargs GREATER 0)
    math(EXPR lastarg "${nargs} - 1")
    foreach(j RANGE ${lastarg})
      string(JSON arg GET "${json}" "@${key}" ${j})
      if(NOT arg MATCHES "^([a-z][A-Za-z0-9]*):(int|text)$")
        message(FATAL_ERROR "${TABLE}: argument \"${arg}\" of \"${key}\" must be name:int or name:text")
      endif()
      set(name "${CMAKE_MATCH_1}")
      if(CMAKE_MATCH_2 STREQUAL "int")
        list(APPEND params "qint64 ${name}")
        list(APPEND values "{u\"${name}\", QString::number(${name})}")
      else()
        list(APPEND params "const QString &${name}")
        list(APPEND values "{u\"${name}\", ${name}}")
      endif()
    endforeach()
  endif()
  list(JOIN params ", " params)
  list(JOIN values ", " values)
  string(APPEND decls "    QString ${member}(${params}) const;\n")
  string(APPEND defs "QString AppLocalizations::${member}(${params}) const\n{\n    return fill(QStringLiteral(\"${key}\"), {${values}});\n}\n")
endforeach()

set(header "// Generated from ${TABLE} by generate_accessors.cmake; do not edit.\n${decls}")
set(source "// Generated from ${TABLE} by generate_accessors.cmake; do not edit.\n#include \"l10n/app_localizations.h\"\n\n${defs}")
# Rewrite only on change, so that an unchanged table rebuilds nothing.
foreach(part header source)
  if(part STREQUAL "header")
    set(path "${OUT_DIR}/l10n/app_localizations_keys.inc")
  else()
    set(path "${OUT_DIR}/l10n/app_localizations_keys.cpp")
  endif()
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL "${${part}}")
    file(WRITE "${path}" "${${part}}")
  endif()
endforeach()
