cmake_minimum_required(VERSION 3.25)

# Checks that a Quillon DLL exports the transport class the program calls: every constructor,
# the destructor, assignment, each operation and the statics that tell why a device stayed
# closed, by demangled name.
# Usage: cmake -D OBJDUMP=... -D CXXFILT=... -D DLL=Quillon.dll -P CheckExports.cmake

set(required
    "NymFirmware::Quillon::Quillon(bool)"
    "NymFirmware::Quillon::Quillon(unsigned int, unsigned int, unsigned int, bool)"
    "NymFirmware::Quillon::Quillon(NymFirmware::Quillon const&)"
    "NymFirmware::Quillon::operator=(NymFirmware::Quillon const&)"
    "NymFirmware::Quillon::~Quillon()"
    "NymFirmware::Quillon::Initialize(unsigned int, unsigned int, unsigned int)"
    "NymFirmware::Quillon::Destroy()"
    "NymFirmware::Quillon::GetHandle(int)"
    "NymFirmware::Quillon::GetDeviceCount()"
    "NymFirmware::Quillon::WriteByte(int, unsigned char*, int, int)"
    "NymFirmware::Quillon::ReadByte(int, unsigned char*, int&, int, bool)"
    "NymFirmware::Quillon::Write4KByte(int, unsigned char*, int)"
    "NymFirmware::Quillon::SendCommand(int, unsigned char*, int, unsigned char*, int)"
    "NymFirmware::Quillon::SendCommand(int, unsigned char*, int)"
    "NymFirmware::Quillon::GetGuid(_GUID*)"
    "NymFirmware::Quillon::ReadByteTimed(int, unsigned char*, int, int, int&)"
    "NymFirmware::Quillon::LastOpenFailure()"
    "NymFirmware::Quillon::LastOpenFailurePath()"
    "NymFirmware::Quillon::GetDeviceText(int, int, char*, int)"
    "NymFirmware::Quillon::GetPathText(char const*, int, char*, int)")

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
                COMMAND ${CXXFILT}
                OUTPUT_VARIABLE headers
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump -p ${DLL} | c++filt failed: ${status}")
endif()

# Export table rows read "[index] name" (binutils 2.40) or "[index] +base[ordinal] hint name"
# (binutils 2.44); the name is everything after the index, ordinal and hint.
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${headers}")
set(exports)
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] (\\+base\\[ *[0-9]+\\] +[0-9a-fA-F]+ )?" "" name "${row}")
    list(APPEND exports "${name}")
endforeach()

set(missing)
foreach(name IN LISTS required)
    if(NOT name IN_LIST exports)
        list(APPEND missing "${name}")
    endif()
endforeach()
if(missing)
    list(JOIN missing "\n  " missingText)
    message(FATAL_ERROR "${DLL} does not export:\n  ${missingText}")
endif()
list(LENGTH required count)
message(STATUS "${DLL} exports all ${count} members of Quillon that the program calls")
