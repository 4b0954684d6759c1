-- Start-up: a trivial game that quits once its first frame is presented.
local img, frames = nil, 0
function love.load() img = love.graphics.newImage("bunny.png") end
function love.draw()
	love.graphics.draw(img, 10, 10)
	frames = frames + 1
	if frames == 2 then love.event.quit() end
end
