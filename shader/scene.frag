#version 330
out vec4 f;
void main() { f = vec4(0.0); }
