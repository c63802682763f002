# The system calls of login-watch's state module (login-watch/state_calls.h) that go
# through the seam of tests/support/state_faults.cpp, and the link options that send them
# there (the linker's --wrap), as faults.cmake does for the stand-ins: a test executable
# that links the state_faults library gets both.
set(STATE_CALL_FUNCTIONS
  StateOpenAt StateMkdirAt StateWrite StateTruncate StateSync StateDataSync StateRenameAt
  StateUnlinkAt)
list(TRANSFORM STATE_CALL_FUNCTIONS PREPEND "LINKER:--wrap=" OUTPUT_VARIABLE STATE_CALL_WRAP_OPTIONS)
