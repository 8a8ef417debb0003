# The settings tests move the user's data folder aside.
set(ZOR_TEST_USES_USER_DATA ON)
