# Reads the coolers' USB IDs from protocol/ProductIds.txt, the one list of them (its format is
# in its own opening comment). Sets ORVIK_COOLER_VENDOR_ID to the vendor ID and
# ORVIK_COOLER_PRODUCT_IDS to the product IDs, as four upper-case hex digits, the products in the
# file's order, and ORVIK_COOLER_PRODUCTS_TEXT to the products as an English list for the man
# pages.
set(ORVIK_PRODUCT_ID_FILE ${PROJECT_SOURCE_DIR}/protocol/ProductIds.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${ORVIK_PRODUCT_ID_FILE})
file(STRINGS ${ORVIK_PRODUCT_ID_FILE} orvik_product_lines)
set(ORVIK_COOLER_VENDOR_ID "")
set(ORVIK_COOLER_PRODUCT_IDS "")
foreach(line IN LISTS orvik_product_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
        continue()
    endif()
    if(NOT line MATCHES "^(vendor|product)[ \t]+([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f])$")
        message(FATAL_ERROR "${ORVIK_PRODUCT_ID_FILE}: not \"vendor\" or \"product\" and four hex "
                            "digits: ${line}")
    endif()
    string(TOUPPER "${CMAKE_MATCH_2}" id)
    if(CMAKE_MATCH_1 STREQUAL "product")
        list(APPEND ORVIK_COOLER_PRODUCT_IDS ${id})
    elseif(ORVIK_COOLER_VENDOR_ID)
        message(FATAL_ERROR "${ORVIK_PRODUCT_ID_FILE}: a second vendor line: ${line}")
    else()
        set(ORVIK_COOLER_VENDOR_ID ${id})
    endif()
endforeach()
if(NOT ORVIK_COOLER_VENDOR_ID)
    message(FATAL_ERROR "${ORVIK_PRODUCT_ID_FILE} has no vendor line")
endif()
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
