@ The ARM7 program: it only waits, with interrupts off.
    .section .text.start, "ax"
    .arm
    .global _start
_start:
    mov     r0, #0x04000000
    mov     r1, #0
    str     r1, [r0, #0x208]        @ IME: no interrupts
1:  b       1b
