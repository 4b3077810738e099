# Reads the coolers' product IDs from protocol/ProductIds.txt, the one list of them.
# Sets ORVIK_COOLER_PRODUCT_IDS to the IDs as four upper-case hex digits, in the file's order,
# and ORVIK_COOLER_PRODUCTS_TEXT to the same IDs as an English list for the man pages.
set(ORVIK_PRODUCT_ID_FILE ${PROJECT_SOURCE_DIR}/protocol/ProductIds.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${ORVIK_PRODUCT_ID_FILE})
file(STRINGS ${ORVIK_PRODUCT_ID_FILE} orvik_product_lines)
set(ORVIK_COOLER_PRODUCT_IDS "")
foreach(line IN LISTS orvik_product_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
        continue()
    endif()
    if(NOT line MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
        message(FATAL_ERROR "${ORVIK_PRODUCT_ID_FILE}: not a product ID of four hex digits: ${line}")
    endif()
    string(TOUPPER "${line}" line)
    list(APPEND ORVIK_COOLER_PRODUCT_IDS ${line})
endforeach()
if(NOT ORVIK_COOLER_PRODUCT_IDS)
    message(FATAL_ERROR "${ORVIK_PRODUCT_ID_FILE} lists no product ID")
endif()

# The IDs as the man pages name them: "product 0x7A4D", "products 0x7A4D and 0x7A52",
# "products 0x7A4D, 0x7A52 and 0x7A53".
list(TRANSFORM ORVIK_COOLER_PRODUCT_IDS PREPEND "0x" OUTPUT_VARIABLE orvik_product_texts)
list(POP_BACK orvik_product_texts orvik_last_product_text)
if(orvik_product_texts)
    list(JOIN orvik_product_texts ", " ORVIK_COOLER_PRODUCTS_TEXT)
    set(ORVIK_COOLER_PRODUCTS_TEXT "products ${ORVIK_COOLER_PRODUCTS_TEXT} and ${orvik_last_product_text}")
else()
    set(ORVIK_COOLER_PRODUCTS_TEXT "product ${orvik_last_product_text}")
endif()
