#version 440

layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aTex;

layout(location = 0) out vec2 vTex;

layout(std140, binding = 0) uniform Ubo {
    mat4 uMvp;
    mat4 uTexMat;
    mat4 uYuv2Rgb;
    vec4 uYuvOffset;
} ubo;

out gl_PerVertex { vec4 gl_Position; };

void main()
{
    vTex = (ubo.uTexMat * vec4(aTex, 0.0, 1.0)).xy;
    gl_Position = ubo.uMvp * vec4(aPos, 0.0, 1.0);
}
