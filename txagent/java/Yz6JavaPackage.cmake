# The Java package of the agent's Java side, in slash form. The one constant
# that both the C++ bridge (YZ6_JAVA_PACKAGE) and the Java sources (their
# package line) are built from.
set(YZ6_JAVA_PACKAGE "yz6/agent")
string(REPLACE "/" "." YZ6_JAVA_PACKAGE_DOTTED "${YZ6_JAVA_PACKAGE}")
