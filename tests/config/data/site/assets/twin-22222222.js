export default "twin"
