# The agreement documents ship as resources (":/assets/<name>.txt").
set(PARVELA_ASSETS_DIR ${CMAKE_SOURCE_DIR}/assets)
qt_add_resources(parvela_ui "agreement_texts"
  PREFIX "/"
  BASE ${CMAKE_SOURCE_DIR}
  FILES
    ${PARVELA_ASSETS_DIR}/terms_of_service_en.txt
    ${PARVELA_ASSETS_DIR}/terms_of_service_zh.txt
    ${PARVELA_ASSETS_DIR}/privacy_policy_en.txt
    ${PARVELA_ASSETS_DIR}/privacy_policy_zh.txt)
