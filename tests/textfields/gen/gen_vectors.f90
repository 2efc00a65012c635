! Writes the expected results of formatted output and input, one case a line:
!   W <type> <layout> [<output>] <value>
!   R <type> <layout> [<input>] <value or ERR>
! type F: single precision, D: double precision (values as hex bit patterns),
! I: default integer (values in decimal). The output between the brackets is
! the field exactly as written, trailing blanks included.
program gen_vectors
  use ieee_arithmetic
  implicit none
  integer, parameter :: nrf = 49, nfv = 49, ndv = 22, nif = 17, niv = 15
  character(len=10), parameter :: rfmt(nrf) = [character(len=10) :: &
       'F10.3', 'F8.0', 'F4.2', 'F3.2', 'F5.1', 'F12.6', 'F6.2', 'F3.0', 'F2.0', 'F7.4', &
       'F15.2', 'F50.1', 'E14.6', 'E14.5', 'E10.3', 'E9.3', 'E8.3', 'E7.1', 'E12.4E3', 'E10.3E1', &
       'E11.4E4', 'E16.7', 'E24.16', 'E15.8', 'D14.6', 'D24.15', 'G14.6', 'G10.3', 'G12.4E3', 'G15.7', &
       'G25.15', 'G8.2', 'G9.2', 'G11.1', 'G6.1', 'G14.7', 'E13.6', 'G13.6E1', 'F20.10', 'E12.5', &
       'G10.4', 'F1.0', 'G5.1', 'E12.4E2', &
       'G10.3E1', 'D10.3', 'F9.5', 'E18.10', 'F25.20']
  real(4) :: fv(nfv)
  real(8) :: dv(ndv)
  character(len=6), parameter :: ifmt(nif) = [character(len=6) :: &
       'I1', 'I2', 'I3', 'I5', 'I7', 'I11', 'I12', 'I2.2', 'I4.4', 'I5.3', 'I3.0', 'I5.0', 'I6.5', &
       'I3.3', 'I1.1', 'I12.11', 'I4']
  integer, parameter :: iv(niv) = [0, 1, -1, 7, 42, -42, 2007, 99999, 100000, -9999, -10000, &
       1234567, 2147483647, -2147483647, 5]
  integer :: i, j
  real(4) :: third4
  real(8) :: third8

  third4 = 1.0 / 3.0
  third8 = 1.0d0 / 3.0d0
  fv = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 0.125, 0.375, 2.5, 3.5, &
        12.5, -0.0078125, third4, 2.0 * third4, 123.456, 9.9999, 99.995, 0.099996, 0.1, 0.95, &
        0.05, 9.5, 10.5, 0.45, 1.0e-5, -0.0004, -0.004, 0.0005, 1234567.0, -123456.7, &
        1.0e10, 6.02e23, huge(1.0), tiny(1.0), transfer(1, 1.0), 1.0e-40, 999.9995, 0.9999999, 1.0e7, -0.04, &
        0.0625, 99.5, 0.3, -2.5, 8388609.0, 1.0e-10, &
        ieee_value(1.0, ieee_positive_inf), ieee_value(1.0, ieee_negative_inf), ieee_value(1.0, ieee_quiet_nan)]
  dv = [1.0d-100, 1.0d100, 1.0d300, -1.0d-300, transfer(1_8, 1.0d0), huge(1.0d0), tiny(1.0d0), 0.1d0, &
        third8, 1.0d22, 123456789.123456789d0, 0.49999999999999994d0, 2.675d0, 1.005d0, 0.125d0, &
        -0.0d0, 12.5d0, -0.0078125d0, 0.5d0, 9.99999999999999d0, 1.0d-5, -1234.5d0]

  do j = 1, nrf
     do i = 1, nfv
        call wf(rfmt(j), fv(i))
     end do
  end do
  do j = 1, nrf
     do i = 1, nfv
        call wd(rfmt(j), real(fv(i), 8))
     end do
     do i = 1, ndv
        call wd(rfmt(j), dv(i))
     end do
  end do
  do j = 1, nif
     do i = 1, niv
        call wi(ifmt(j), iv(i))
     end do
  end do

  ! Input fields.
  call rr('F5.1', '   25')
  call rr('F5.1', '25')
  call rr('F5.1', '2.5')
  call rr('E14.7', '12')
  call rr('E14.7', '            12')
  call rr('F10.3', '  1.5E3')
  call rr('F10.3', '1.5D3')
  call rr('F10.3', '1.5d3')
  call rr('F10.3', '1.5+3')
  call rr('F10.3', '1.5-3')
  call rr('F10.3', '-1.5e-3')
  call rr('F10.3', '1 2 3')
  call rr('F10.3', '+.5')
  call rr('F10.3', '1.2.3')
  call rr('F10.3', 'abc')
  call rr('F10.3', '12E1')
  call rr('F10.3', '12+1')
  call rr('F10.3', '12E')
  call rr('F10.3', '  -  1  . 5')
  call rr('F10.3', '.5E-2')
  call rr('F10.0', '12345')
  call rr('F10.2', '-12345')
  call rr('E10.3', '1234E1')
  call rr('D12.4', '1.0D-2')
  call rr('G12.4', '3.25')
  call rr('G12.4', '325')
  call rr('F5.2', '1.5x')
  call rr('F10.3', '0.1')
  call rr('F20.0', '16777217')
  call rr('F30.0', '1.00000005960464477539')
  call rr('F30.0', '0.1000000000000000055511151231257827')
  call rr('F6.2', '12345678')
  call rr('F10.3', '1.5e+03')
  call rr('F10.3', '+1.5E+3')
  call rr('F10.3', '1.5E 3')
  call rr('F10.3', '1+')
  call rr('F10.3', '1,5')
  call rr('F4.1', '1.5   9')
  call rr('F8.3', '   -0.0')
  call rr('F8.3', '1.5E-40')
  call rr('F12.3', '3.4028235E38')
  call rr('E14.5', ' 0.12500E+02')
  call rr('E14.5', '  -0.78125E-02')
  call rr('F8.2', '1.2E3.5')
  call rr('F8.2', '1.2E3x')
  call rr('F25.0', '123456789012345678901234')
  call rr('F8.4', '7')
  call rr('F8.4', '-7')
  call rr('F8.4', '7.')
  call rr('F8.4', '7E2')

  call ri('I4', ' 1 2')
  call ri('I7', ' ')
  call ri('I7', '       ')
  call ri('I5', '-42')
  call ri('I5', '+7')
  call ri('I5', '  - 5')
  call ri('I5', '1-2')
  call ri('I5', '12a')
  call ri('I12', '2147483647')
  call ri('I12', '-2147483648')
  call ri('I3', '12345')
  call ri('I5', '1.0')
  call ri('I5', '1e2')
  call ri('I5', '   42')
  call ri('I5', '42   ')
  call ri('I5', '4 2  ')
  call ri('I2', '-0')
  call ri('I6', '+-1')
  call ri('I6', '0x1F')
  call ri('I2.2', '07')
  call ri('I2', '9')

contains

  subroutine wf(f, x)
    character(len=*), intent(in) :: f
    real(4), intent(in) :: x
    character(len=200) :: buf
    character(len=8) :: hex
    integer :: k
    buf = ' '
    write(buf, '(' // trim(f) // ',"|")') x
    k = index(buf, '|', back=.true.)
    write(hex, '(Z8.8)') transfer(x, 0)
    write(*, '(A)') 'W F (' // trim(f) // ') [' // buf(1:k-1) // '] ' // hex
  end subroutine

  subroutine wd(f, x)
    character(len=*), intent(in) :: f
    real(8), intent(in) :: x
    character(len=200) :: buf
    character(len=16) :: hex
    integer :: k
    buf = ' '
    write(buf, '(' // trim(f) // ',"|")') x
    k = index(buf, '|', back=.true.)
    write(hex, '(Z16.16)') transfer(x, 0_8)
    write(*, '(A)') 'W D (' // trim(f) // ') [' // buf(1:k-1) // '] ' // hex
  end subroutine

  subroutine wi(f, x)
    character(len=*), intent(in) :: f
    integer, intent(in) :: x
    character(len=200) :: buf
    character(len=16) :: dec
    integer :: k
    buf = ' '
    write(buf, '(' // trim(f) // ',"|")') x
    k = index(buf, '|', back=.true.)
    write(dec, '(I0)') x
    write(*, '(A)') 'W I (' // trim(f) // ') [' // buf(1:k-1) // '] ' // trim(dec)
  end subroutine

  ! Reads the text into a single and a double precision variable.
  subroutine rr(f, txt)
    character(len=*), intent(in) :: f, txt
    real(4) :: x
    real(8) :: y
    integer :: ios
    character(len=16) :: hex
    read(txt, '(' // trim(f) // ')', iostat=ios) x
    if (ios /= 0) then
       hex = 'ERR'
    else
       write(hex, '(Z8.8)') transfer(x, 0)
    end if
    write(*, '(A)') 'R F (' // trim(f) // ') [' // txt // '] ' // trim(hex)
    read(txt, '(' // trim(f) // ')', iostat=ios) y
    if (ios /= 0) then
       hex = 'ERR'
    else
       write(hex, '(Z16.16)') transfer(y, 0_8)
    end if
    write(*, '(A)') 'R D (' // trim(f) // ') [' // txt // '] ' // trim(hex)
  end subroutine

  subroutine ri(f, txt)
    character(len=*), intent(in) :: f, txt
    integer :: n, ios
    character(len=16) :: dec
    read(txt, '(' // trim(f) // ')', iostat=ios) n
    if (ios /= 0) then
       dec = 'ERR'
    else
       write(dec, '(I0)') n
    end if
    write(*, '(A)') 'R I (' // trim(f) // ') [' // txt // '] ' // trim(dec)
  end subroutine

end program gen_vectors
