// A tiny library the dynamic-library tests load; QX_DL_VALUE tells the two
// builds apart.
extern "C" int qx_test_library_value() { return QX_DL_VALUE; }
